#pragma once
// The Qt widget that stands for one control of a template.
class QWidget;
struct ControlTemplate;

// A new widget of parent for the control, with the control's text and styles (not yet placed).
QWidget* Make_Control_Widget(const ControlTemplate& control, QWidget* parent);

// Whether the control is one the user acts on (can take the focus).
bool Takes_Focus(const ControlTemplate& control);
