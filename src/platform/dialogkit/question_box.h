#pragma once
// A question the user answers Yes or No, for a step that cannot be undone.
class QWidget;

// Asks question in a box titled caption over owner; No is the default button, so Enter alone
// changes nothing. true for Yes. Without an application object nobody can answer: false.
bool Ask_Yes_No(QWidget* owner, const char* question, const char* caption);
