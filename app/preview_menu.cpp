// SPDX-License-Identifier: MIT
// addGestureEntries: menu entries that name the preview's gestures and keys and do what the keys do.
#include "app/preview_menu.h"

#include "app/image_view.h"

#include <QAction>

#include <functional>
#include <utility>

namespace veltrask::app {
namespace {

// A menu entry that names a gesture of the preview and its key, and does what the key does.
QAction* gestureEntry(TImage& view, const QString& text, const QString& key, std::function<void()> action)
{
    auto* entry = new QAction(text + QLatin1Char('\t') + key, &view);
    QObject::connect(entry, &QAction::triggered, &view, [action = std::move(action)] { action(); });
    view.addAction(entry);
    return entry;
}

QPointF middleOf(const TImage& view)
{
    return {view.width() / 2.0, view.height() / 2.0};
}

} // namespace

void addGestureEntries(TImage& view, QAction* help)
{
    auto* separator = new QAction(&view);
    separator->setSeparator(true);
    view.addAction(separator);
    gestureEntry(view, QStringLiteral("Linia poziomu"), QStringLiteral("Shift+przeciągnij"), [] {})->setEnabled(false);
    gestureEntry(view, QStringLiteral("Cały obraz / rozmiar własny"), QStringLiteral("F, dwuklik"),
                 [&view] { view.ToggleOverview(); });
    gestureEntry(view, QStringLiteral("Powiększ"), QStringLiteral("+, Ctrl+kółko"),
                 [&view] { view.SetZoomStep(view.ZoomStep() + 1, middleOf(view)); });
    gestureEntry(view, QStringLiteral("Pomniejsz"), QStringLiteral("-, Ctrl+kółko"),
                 [&view] { view.SetZoomStep(view.ZoomStep() - 1, middleOf(view)); });
    gestureEntry(view, QStringLiteral("Rozmiar własny 1:1"), QStringLiteral("0"),
                 [&view] { view.SetZoomStep(0, middleOf(view)); });
    gestureEntry(view, QStringLiteral("Pomoc"), QStringLiteral("F1"), [help] { help->trigger(); });
}

} // namespace veltrask::app
