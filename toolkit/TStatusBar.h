#pragma once
// A status bar of fixed-width panels, each holding one text. The simple text is
// kept for callers that set it; it is shown only in simple mode.
#include <QStatusBar>
#include <vector>

class QLabel;

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    // One panel per width, left to right.
    explicit TStatusBar(const std::vector<int>& panelWidths, QWidget* parent = nullptr);

    int PanelCount() const { return static_cast<int>(panels_.size()); }
    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;

    void SetSimpleText(const QString& text);
    QString SimpleText() const { return simpleText_; }
    // Simple mode hides the panels and shows the simple text across the bar.
    void SetSimplePanel(bool simple);
    bool SimplePanel() const { return simple_; }

private:
    std::vector<QLabel*> panels_;
    QLabel* simpleLabel_;
    QString simpleText_;
    bool simple_ = false;
};
