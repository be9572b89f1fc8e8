// SPDX-License-Identifier: MIT
// TImage: the preview, which shows its own picture at the picture's size from the top-left corner.
#pragma once

#include "images/picture.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <filesystem>

namespace veltrask::app {

/// A file name as the core opens it: the local 8-bit encoding of the name's characters.
std::filesystem::path ToPath(const QString& fileName);

/// The preview. It owns a picture of its own and shows it at the picture's own size from its
/// top-left corner, neither stretched nor centred, clipped to the view. Only the part that is
/// visible is converted for the screen, so a picture far larger than the screen costs no
/// display copy of its full size.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent = nullptr);

    const images::TPicture& Picture() const { return m_picture; }

    /// Loads the file into the picture by its extension. On failure throws the picture's error
    /// and keeps showing what it showed before.
    void LoadFromFile(const QString& fileName);
    /// Shows a copy of `bitmap`.
    void ShowBitmap(const images::TBitmap& bitmap);
    /// Empties the picture, so that the view shows nothing.
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pictureChanged();

    images::TPicture m_picture;
    // The converted part of the picture last painted, and where it lies in the picture.
    QImage m_shown;
    QRect m_shownArea;
};

} // namespace veltrask::app
