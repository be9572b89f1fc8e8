// SPDX-License-Identifier: MIT
// Draws the bundled sample map (a made-up region with a grid, roads, rivers and labels) as a PNG.
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

namespace {

// The canvas size in pixels. The grid's 200-pixel cells give eleven column lines and eight row
// lines over it, and all the fixed coordinates below are in this space.
constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

// Paints the paper colour, then 60 wood blobs and a lake. The blob positions come from `random`,
// so the fixed seed in main makes them the same on every run.
void drawTerrain(QPainter& painter, QRandomGenerator& random)
{
    painter.fillRect(0, 0, kWidth, kHeight, QColor(0xEE, 0xF0, 0xE2));
    // Woods: soft green blobs.
    for (int i = 0; i < 60; ++i) {
        // bounded(n) returns a value in [0, n), so every centre lies on the canvas, while a blob
        // near an edge can still reach past it.
        const QPointF centre(random.bounded(kWidth), random.bounded(kHeight));
        // The radius ranges from 30 to 119 pixels.
        const double radius = 30 + random.bounded(90);
        QPainterPath wood;
        // k runs up to 24 inclusive, so the last point falls at angle 2π. That repeats the first
        // point and closes the outline.
        for (int k = 0; k <= 24; ++k) {
            const double angle = k * 2 * M_PI / 24;
            // The radius swings between 0.5 and 1.0 of `radius`, giving three lobes per turn.
            // Adding `i` shifts the phase, so each blob differs. Worked example: with i = 0 and
            // angle π/6, sin(π/2) = 1, so r = radius.
            const double r = radius * (0.75 + 0.25 * std::sin(angle * 3 + i));
            // The vertical half is scaled by 0.8, so every blob is wider than it is tall.
            const QPointF point = centre + QPointF(r * std::cos(angle), r * 0.8 * std::sin(angle));
            // A conditional expression stands in for if/else: the first point starts the path and
            // every later point extends it.
            k == 0 ? wood.moveTo(point) : wood.lineTo(point);
        }
        painter.fillPath(wood, QColor(0xB8, 0xD8, 0xA0));
    }
    // A lake.
    painter.setPen(QPen(QColor(0x5A, 0x8F, 0xC8), 2));
    painter.setBrush(QColor(0xA8, 0xCC, 0xEE));
    // The lake spans y from 325 to 515 around (1450, 420). The river drawn later passes through
    // (1450, 500), so it runs into the lake's lower edge.
    painter.drawEllipse(QPointF(1450, 420), 170, 95);
}

void drawRiver(QPainter& painter)
{
    QPainterPath river;
    // The river starts at x = -20 and ends at x = 2030, both off the canvas, so its round caps
    // never show as ends inside the map.
    river.moveTo(-20, 1180);
    river.cubicTo(400, 1050, 520, 1320, 900, 1150);
    river.cubicTo(1200, 1010, 1280, 620, 1450, 500);
    river.cubicTo(1650, 360, 1800, 150, 2030, 80);
    painter.setBrush(Qt::NoBrush);
    // The river is drawn twice: first a dark 14-pixel stroke, then a light 9-pixel one over it.
    // That leaves a dark bank 2.5 pixels wide on each side.
    painter.setPen(QPen(QColor(0x5A, 0x8F, 0xC8), 14, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(river);
    painter.setPen(QPen(QColor(0xA8, 0xCC, 0xEE), 9, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(river);
}

void drawRoad(QPainter& painter, const QPainterPath& road, double width, QColor fill)
{
    painter.setBrush(Qt::NoBrush);
    // The grey casing is 4 pixels wider than the fill drawn over it next, so each road gets a
    // 2-pixel edge on both sides.
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), width + 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(road);
    painter.setPen(QPen(fill, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(road);
}

// The roads are painted in order, so each later road covers the earlier ones where they cross.
// Road ends meet at town points: the motorway and the second road meet at (1000, 760), and the
// main and local roads meet at (420, 1000).
void drawRoads(QPainter& painter)
{
    QPainterPath motorway;
    motorway.moveTo(-20, 300);
    motorway.cubicTo(500, 380, 700, 650, 1000, 760);
    motorway.cubicTo(1300, 870, 1600, 900, 2020, 1350);
    drawRoad(painter, motorway, 10, QColor(0xE8, 0x92, 0x3C));

    QPainterPath main;
    main.moveTo(300, -20);
    main.cubicTo(350, 400, 250, 700, 420, 1000);
    main.cubicTo(560, 1250, 700, 1400, 760, 1520);
    drawRoad(painter, main, 7, QColor(0xF6, 0xD3, 0x4A));

    QPainterPath second;
    second.moveTo(1000, 760);
    second.cubicTo(1100, 500, 1000, 250, 1150, -20);
    drawRoad(painter, second, 6, QColor(0xF6, 0xD3, 0x4A));

    QPainterPath local;
    local.moveTo(420, 1000);
    local.cubicTo(800, 980, 1200, 1250, 1700, 1150);
    drawRoad(painter, local, 4, Qt::white);

    // Railway: black and white dashes.
    QPainterPath rail;
    // Like the river, the railway starts and ends beyond the canvas edges.
    rail.moveTo(-20, 620);
    rail.cubicTo(600, 560, 1200, 1400, 2020, 980);
    // A black 5-pixel line goes first, then white 3-pixel dashes over it, so black shows at the
    // sides and in the gaps.
    painter.setPen(QPen(Qt::black, 5));
    painter.drawPath(rail);
    painter.setPen(QPen(Qt::white, 3, Qt::CustomDashLine));
    QPen dashed(Qt::white, 3);
    // Dash lengths are measured in pen widths, so {4, 4} on a 3-pixel pen gives 12-pixel dashes
    // with 12-pixel gaps.
    dashed.setDashPattern({4, 4});
    painter.setPen(dashed);
    painter.drawPath(rail);
}

// Called after the terrain but before the river and roads, so those cover the grid lines.
void drawGrid(QPainter& painter)
{
    painter.setPen(QPen(QColor(0x9A, 0x9A, 0xB4), 1, Qt::DashLine));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    painter.setFont(font);
    // Columns are numbered along the top and rows lettered down the left, each in its cell's middle.
    for (int x = 0; x <= kWidth; x += 200) {
        painter.drawLine(x, 0, x, kHeight);
        // x + 96 puts the label near the middle of the 200-pixel cell. The number counts from 1: x
        // = 0 gives "1" and x = 400 gives "3".
        painter.drawText(x + 96, 16, QStringLiteral("%1").arg(x / 200 + 1));
    }
    for (int y = 0; y <= kHeight; y += 200) {
        painter.drawLine(0, y, kWidth, y);
        // Rows are lettered from 'A' at y = 0; y = 1400 gives 'H'. The label sits at y + 104, near
        // the row's middle.
        painter.drawText(4, y + 104, QString(QChar(u'A' + y / 200)));
    }
}

// `size` is both the marker's radius and the driver of the label's font. Size 9 gives a bold
// 28-pixel font; size 5 gives a plain 20-pixel one.
void drawTown(QPainter& painter, QPointF where, const QString& name, int size)
{
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(QColor(0xD2, 0x4B, 0x4B));
    painter.drawEllipse(where, size, size);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10 + size * 2);
    // Bold only above size 6, so size-6 and smaller towns get plain labels.
    font.setBold(size > 6);
    painter.setFont(font);
    // The label starts to the right of the marker and above it, clear of the circle.
    const QPointF label = where + QPointF(size + 6, -size - 4);
    // A light halo keeps labels readable over roads.
    QPainterPath text;
    text.addText(label, font, name);
    // The glyph outline is stroked with a 4-pixel translucent white pen and then filled dark on
    // top. The white therefore shows only as a rim around the letters.
    painter.setPen(QPen(QColor(255, 255, 255, 220), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(text);
    painter.fillPath(text, QColor(0x20, 0x20, 0x20));
}

void drawFurniture(QPainter& painter)
{
    // North arrow.
    QPainterPath arrow;
    // The arrow's tip is at (1880, 1220). Its two back corners at y = 1300 and the notch at (1880,
    // 1285) give the arrowhead its cut-in base.
    arrow.moveTo(1880, 1220);
    arrow.lineTo(1905, 1300);
    arrow.lineTo(1880, 1285);
    arrow.lineTo(1855, 1300);
    arrow.closeSubpath();
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::black);
    painter.drawPath(arrow);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(1860, 1185, 40, 30), Qt::AlignCenter, QStringLiteral("N"));

    // Scale bar.
    painter.setPen(QPen(Qt::black, 2));
    // Four 60-pixel segments alternate black and white from x = 1560 to 1800. The "0" and "4 km"
    // labels below mark the ends.
    for (int i = 0; i < 4; ++i) {
        painter.setBrush(i % 2 == 0 ? Qt::black : Qt::white);
        painter.drawRect(1560 + i * 60, 1400, 60, 10);
    }
    font.setPixelSize(13);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(1555, 1430, QStringLiteral("0"));
    painter.drawText(1780, 1430, QStringLiteral("4 km"));

    // Title.
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(60, 1400, 900, 60), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Mapa przykładowa — Dolina Veltry"));
}

} // namespace

// Exits with 2 on a wrong argument count, 1 when the PNG cannot be saved, and 0 otherwise.
int main(int argc, char** argv)
{
    // The application object is made first because fonts and text drawing need it.
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_map OUTPUT.png\n");
        return 2;
    }
    // RGB888 has no alpha channel, so the PNG is written opaque.
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A fixed seed makes the wood pattern, and so the whole file, the same on every run.
    QRandomGenerator random(20261213);
    // The order of these calls is the layer order: terrain, grid, river, roads, towns, then the
    // arrow, scale and title on top.
    drawTerrain(painter, random);
    drawGrid(painter);
    drawRiver(painter);
    drawRoads(painter);
    // The town points lie on the road junctions laid out in drawRoads, for example (420, 1000) and
    // (1000, 760).
    drawTown(painter, {420, 1000}, QStringLiteral("Veltrowo"), 9);
    drawTown(painter, {1000, 760}, QStringLiteral("Krzyżówka"), 7);
    drawTown(painter, {1210, 1190}, QStringLiteral("Łęgi"), 5);
    drawTown(painter, {330, 330}, QStringLiteral("Górna Wola"), 6);
    drawTown(painter, {1120, 230}, QStringLiteral("Przełęcz"), 5);
    drawTown(painter, {1640, 1050}, QStringLiteral("Nowy Młyn"), 6);
    drawTown(painter, {720, 1420}, QStringLiteral("Brzezie"), 4);
    drawFurniture(painter);
    // Painting is ended before the image is saved.
    painter.end();
    // The path argument is converted from the local 8-bit encoding in which the command line
    // arrives.
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
