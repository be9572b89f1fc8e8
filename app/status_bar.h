// SPDX-License-Identifier: MIT
// TStatusBar: a status bar of fixed-width text panels with a size grip, docked by its owner.
#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

class QSizeGrip;

namespace veltrask::app {

/// A row of sunken text panels of fixed widths, numbered from 0 at the left, with the window's
/// size grip at the right end. A text longer than its panel is cut with an ellipsis.
class TStatusBar : public QWidget {
public:
    TStatusBar(std::vector<int> panelWidths, QWidget* parent = nullptr);

    int PanelCount() const { return static_cast<int>(m_widths.size()); }
    QString PanelText(int panel) const { return m_texts.value(panel); }
    void SetPanelText(int panel, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<int> m_widths;
    QStringList m_texts;
    QSizeGrip* m_grip = nullptr;
};

} // namespace veltrask::app
