#include "toolkit/TOpenDialog.h"

#include <QFileDialog>
#include <QStringList>

QString TOpenDialog::DialogFilter() const {
    const QStringList parts = Filter.split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        if (patterns.trimmed() == "*.*") patterns = "*";
        entries << QString("%1 (%2)").arg(parts[i], patterns);
    }
    return entries.join(";;");
}

bool TOpenDialog::Execute(QWidget* parent) {
    const QString chosen = QFileDialog::getOpenFileName(parent, QString(), FileName, DialogFilter());
    if (chosen.isEmpty()) return false;
    FileName = chosen;
    return true;
}
