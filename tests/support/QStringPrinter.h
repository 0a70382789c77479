#pragma once
// How GoogleTest shows a QString in a failure message: its text in quotes. GoogleTest
// finds it by argument-dependent lookup, so a suite that compares QStrings includes
// this header.
#include <QString>
#include <ostream>

void PrintTo(const QString& s, std::ostream* os);
