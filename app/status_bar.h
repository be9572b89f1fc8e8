// SPDX-License-Identifier: MIT
// TStatusBar: a status bar of fixed-width text panels with a size grip, docked by its owner.
#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

class QProgressBar;
class QPushButton;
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

    /// Shows a bar over the last panel with `text` and the percentage ("Obracanie… 42%"), with
    /// the "Przerwij" button beside it, and paints it at once; the panels' texts stay as they are.
    void ShowProgress(const QString& text, int percent);
    /// Hides the bar and the button, so that the last panel shows again.
    void HideProgress();
    /// The bar (hidden while no work is shown).
    const QProgressBar* ProgressBar() const { return m_progress; }
    /// The button that stops the work the bar shows (hidden with the bar); its owner connects it.
    QPushButton* StopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The last panel's width, when it starts at `left`.
    int lastPanelWidth(int left) const;

    std::vector<int> m_widths;
    QStringList m_texts;
    QSizeGrip* m_grip = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_stop = nullptr;
};

} // namespace veltrask::app
