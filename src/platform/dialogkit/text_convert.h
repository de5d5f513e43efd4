#pragma once
// Between the program's UTF-8 texts and Qt's strings.
#include <QString>
#include <string>

inline QString To_QString(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

inline std::string To_Std(const QString& s) { return s.toUtf8().toStdString(); }

// Copies at most size - 1 bytes of text into buf without splitting a UTF-8 sequence and
// terminates it. Returns the bytes copied; 0 when size < 1 (nothing written).
int Copy_Utf8(const std::string& text, char* buf, int size);
