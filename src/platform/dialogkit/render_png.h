#pragma once
// A picture of a window as it would be painted now, for screenshots.
class QWidget;

// Renders widget (with its children) to a PNG file at path. 0, or -1 when it cannot be written.
int Render_To_Png(QWidget* widget, const char* path);
