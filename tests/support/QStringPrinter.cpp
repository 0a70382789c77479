/*
 * Streams a QString as UTF-8 between double quotes for test messages.
 */
#include "support/QStringPrinter.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
