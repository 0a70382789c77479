// How a device operation shows its outcome: a failure box numbered in its caption,
// and the status bar's text.
#include <QLineEdit>

#include "app/TForm1.h"
#include "toolkit/TStatusBar.h"

void TForm1::ShowNumberedFailure(int number, const QString& text, MsgIcon icon) {
    Edit5->setText(QString::number(number));
    edError->setText("ERROR No. " + Edit5->text());
    ShowMessage(text, edError->text(), icon);
}

void TForm1::ShowNumberedFailure(Result result, const QString& text, MsgIcon icon) {
    // The user sees the carrier's number as it came; the text is the caller's own
    // and names no code, so a unit's number never meets a link code's meaning here.
    ShowNumberedFailure(result.code, text, icon);
}

// The bar shows its two panels and never its simple text, so the text is also put
// into the first panel, where the user sees it.
void TForm1::ShowStatusText(const QString& text) {
    StatusBar1->SetSimpleText(text);
    StatusBar1->SetPanelText(0, text);
}

QString TForm1::StatusText() const {
    const QString simple = StatusBar1->SimpleText();
    return simple.isEmpty() ? StatusBar1->PanelText(0) : simple;
}
