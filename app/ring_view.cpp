/*
 * Draws rings with QPainter and shows them in a dialog. Reload fetches the rows, has LayoutRings
 * turn them into a RingPicture, writes the headline and passes the picture to the widget, where
 * SetPicture stores it and paintEvent draws it. Both of these call Arrange, so the reserved size
 * matches the drawing as long as sizing and Draw functions use the same constants. Coordinates are
 * unscaled pixels, and paintEvent applies one scale to the whole. The Draw helpers leave their
 * pen, brush and font set, so each must set what it needs.
 */
#include "app/ring_view.h"

#include "app/window_widgets.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelmora::app {

namespace {

// Sizes in pixels.
constexpr int kMargin = 16;
constexpr int kGap = 16;
constexpr int kNodeW = 156;
constexpr int kNodeH = 58;
// Holds the title and up to two lines of summary; PanelSize adds it and DrawPanel starts the body
// below it, so both must use it.
constexpr int kPanelHeader = 64;
constexpr int kPortRadius = 11;
constexpr int kPanelsPerRow = 2;
// The smallest a picture is drawn to fit its window; its texts stay readable.
constexpr double kSmallestScale = 0.75;
// Chips are placed at a pitch of kChipW + 8 by kChipH + 8 in both Arrange and DrawApart; a change
// to one without the other would let chips run into the legend.
constexpr int kChipW = 230;
constexpr int kChipH = 40;
constexpr int kLegendH = 92;

// Ports, links and legend share these colours. kBlocking also marks a summary that needs
// attention, and kDown also marks late devices.
const QColor kForwarding(46, 158, 68);
const QColor kBlocking(230, 138, 0);
const QColor kDown(211, 47, 47);
const QColor kMaster(201, 151, 0);
const QColor kInk(33, 37, 41);
const QColor kMuted(96, 106, 118);
const QColor kPanelFill(247, 249, 251);
const QColor kPanelEdge(208, 215, 222);
const QColor kLateFill(253, 232, 232);

QFont Font(int pixels, bool bold = false) {
    QFont f;
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Radius of the circle the switches of a ring sit on: neighbours far enough
// apart for their boxes and the two port markers between them.
double CircleRadius(size_t count) {
    // Leaves before the division below, where the sine would be zero or its argument infinite.
    if (count < 2)
        return 0;
    if (count == 2)
        return (kNodeW + 120) / 2.0;
    // Neighbours on a circle of radius r are 2r·sin(π/n) apart, solved here for r with a distance
    // of 156 + 90 = 246. Four switches give 246 / 1.414, about 174, and eight give about 321.
    const double chord = kNodeW + 90;
    return std::max(130.0, chord / (2 * std::sin(std::numbers::pi / static_cast<double>(count))));
}

QSize PanelSize(const RingDrawing& ring) {
    const size_t n = ring.switches.size();
    // Has to select the grid in the same cases in which DrawPanel does, which goes by ring.links
    // being empty.
    if (ring.health == RingHealth::kOrderUnknown || n < 2) {
        // A grid of boxes, three across, with a port marker on each side.
        const int across = static_cast<int>(std::min<size_t>(3, n));
        // Rounds up to whole rows: four switches give (4 + 2) / 3 = 2.
        const int down = static_cast<int>((n + 2) / 3);
        return {std::max(460, across * (kNodeW + 80) + 2 * kMargin),
                kPanelHeader + down * (kNodeH + 40) + 2 * kMargin};
    }
    const int r = static_cast<int>(std::ceil(CircleRadius(n)));
    // The extra 120 leaves 60 pixels on each side for bowed links and port markers. Three switches
    // have a radius of 143 after rounding up, so the panel is 286 + 156 + 120 = 562 wide.
    const int w = 2 * r + kNodeW + 120;
    const int h = 2 * r + kNodeH + 120;
    return {std::max(460, w), kPanelHeader + h};
}

struct Geometry {
    // One rectangle for each ring, at the same index as in RingPicture::rings.
    std::vector<QRect> panels;
    QRect apart;   // the devices outside any ring
    QRect legend;  //
    QSize total;
};

// Places the panels two to a row, then the devices outside a ring, then the legend, with y as the
// running top edge. A row is as high as its tallest panel, and width collects the rightmost edge
// reached.
Geometry Arrange(const RingPicture& p) {
    Geometry g;
    int y = kMargin, rowHeight = 0, x = kMargin, width = 0;
    for (size_t i = 0; i < p.rings.size(); ++i) {
        if (i % kPanelsPerRow == 0 && i != 0) {
            y += rowHeight + kGap;
            x = kMargin;
            rowHeight = 0;
        }
        const QSize s = PanelSize(p.rings[i]);
        g.panels.emplace_back(QPoint(x, y), s);
        x += s.width() + kGap;
        // x has already moved past the gap, so the gap is taken off again to get the panel's right
        // edge.
        width = std::max(width, x - kGap);
        rowHeight = std::max(rowHeight, s.height());
    }
    if (!p.rings.empty())
        y += rowHeight + kGap;
    // Room for two panels of the smallest width, 460, even if there is one ring or none; this also
    // keeps the total size above zero for the division in paintEvent.
    width = std::max(width, kMargin + 2 * 460 + kGap);
    // Counts with 12 pixels less than DrawApart has, so it never assumes more chips in a row than
    // are drawn there, and the height reserved is sufficient.
    const int chipsAcross = std::max(1, (width - kMargin - 12) / (kChipW + 8));
    // Rounded up: seven devices at three across take (7 + 2) / 3 = 3 rows.
    const int apartRows = static_cast<int>((p.apart.size() + static_cast<size_t>(chipsAcross) - 1) /
                                           static_cast<size_t>(chipsAcross));
    g.apart = QRect(kMargin, y, width - kMargin, 30 + std::max(1, apartRows) * (kChipH + 8));
    // Without such devices y stays where it is and the legend moves up into their place.
    if (p.apart.empty())
        g.apart.setHeight(0);
    else
        y += g.apart.height() + kGap;
    g.legend = QRect(kMargin, y, width - kMargin, kLegendH);
    g.total = QSize(width + kMargin, y + kLegendH + kMargin);
    return g;
}

// Two coinciding points have no direction; the fallback to the right keeps callers from dividing
// by zero and still gives PortSpot a usable one.
QPointF Unit(QPointF v) {
    const double len = std::hypot(v.x(), v.y());
    return len > 0 ? v / len : QPointF(1, 0);
}

// Where a port marker sits on a link leaving a switch's box in direction
// dir: just outside the box, clear of its edge also on a slanting link.
QPointF PortSpot(QPointF centre, QPointF dir) {
    const double ax = std::abs(dir.x()), ay = std::abs(dir.y());
    // Distance along the ray to the box's side edges, and below to its top and bottom; the smaller
    // is where the ray leaves the box. A ray parallel to an edge gets a huge distance in place of
    // a division by zero.
    const double tx = ax > 1e-9 ? (kNodeW / 2.0) / ax : 1e9;
    const double ty = ay > 1e-9 ? (kNodeH / 2.0) / ay : 1e9;
    // The component of dir across the edge the ray leaves by.
    const double across = tx < ty ? ax : ay;
    // Dividing by across keeps the marker's centre 14 pixels from the edge however the link
    // slants, up to a cap of 33 along the ray. For dir (0.6, 0.8) the ray leaves at 29 / 0.8 =
    // 36.25, clear is 14 / 0.8 = 17.5, and the marker sits 53.75 from the centre, 43 below it,
    // which is 29 + 14.
    const double clear = std::min(3.0 * kPortRadius, (kPortRadius + 3) / std::max(across, 0.2));
    return centre + dir * (std::min(tx, ty) + clear);
}

// A link that is down outranks a blocking flag, and a port whose flag is not known is coloured as
// forwarding.
QColor PortColour(const RingPort& port) {
    if (!port.linkUp)
        return kDown;
    return port.blocking.value_or(false) ? kBlocking : kForwarding;
}

void DrawPort(QPainter& p, QPointF at, const RingPort& port) {
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(PortColour(port));
    p.drawEllipse(at, kPortRadius, kPortRadius);
    p.setPen(Qt::white);
    // Three digits need the smaller font to fit the circle.
    p.setFont(Font(port.number > 99 ? 9 : 11, true));
    p.drawText(QRectF(at.x() - kPortRadius, at.y() - kPortRadius, 2 * kPortRadius, 2 * kPortRadius),
               Qt::AlignCenter, QString::number(port.number));
}

// The bar across a link where a port blocks it.
void DrawBlockBar(QPainter& p, QPointF at, QPointF dir) {
    // dir has to have length 1, as the bar's length of 26 pixels is measured in multiples of it.
    const QPointF normal(-dir.y(), dir.x());
    p.setPen(QPen(kBlocking, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at - normal * 13, at + normal * 13);
}

void DrawCross(QPainter& p, QPointF at) {
    // The wider white strokes go first and leave a light rim around the red ones, so the cross
    // stands out from the line beneath.
    p.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at + QPointF(-9, -9), at + QPointF(9, 9));
    p.drawLine(at + QPointF(-9, 9), at + QPointF(9, -9));
    p.setPen(QPen(kDown, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at + QPointF(-9, -9), at + QPointF(9, 9));
    p.drawLine(at + QPointF(-9, 9), at + QPointF(9, -9));
}

// The ring master's "M" badge, centred on `at`.
void DrawMasterBadge(QPainter& p, QPointF at) {
    p.setPen(Qt::NoPen);
    p.setBrush(kMaster);
    p.drawEllipse(at, 10, 10);
    p.setPen(Qt::white);
    p.setFont(Font(12, true));
    p.drawText(QRectF(at.x() - 10, at.y() - 10, 20, 20), Qt::AlignCenter, "M");
}

void DrawSwitch(QPainter& p, QPointF centre, const RingSwitch& s) {
    const QRectF box(centre.x() - kNodeW / 2.0, centre.y() - kNodeH / 2.0, kNodeW, kNodeH);
    QPen edge(s.master ? kMaster : kMuted, s.master ? 3 : 1.5);
    // Late overrides the master's edge colour, but the master keeps its thicker edge and its
    // badge.
    if (s.late) {
        edge.setColor(kDown);
        edge.setStyle(Qt::DashLine);
    }
    p.setPen(edge);
    p.setBrush(s.late ? kLateFill : QColor(Qt::white));
    p.drawRoundedRect(box, 7, 7);

    const QColor text = s.late ? kDown : kInk;
    // The badge reaches 26 pixels into the box, so a master's first two lines begin at 30. The
    // third line lies below the badge and needs no shift.
    const double left = box.left() + (s.master ? 30 : 10);
    p.setPen(text);
    p.setFont(Font(13, true));
    p.drawText(QRectF(left, box.top() + 4, box.right() - left - 6, 18),
               Qt::AlignLeft | Qt::AlignVCenter,
               s.model.empty() ? RingViewDialog::tr("(no model)") : Q(s.model));
    p.setFont(Font(12));
    p.drawText(QRectF(left, box.top() + 21, box.right() - left - 6, 17),
               Qt::AlignLeft | Qt::AlignVCenter, Q(s.ip));
    p.setPen(s.late ? kDown : kMuted);
    p.setFont(Font(10));
    p.drawText(QRectF(box.left() + 10, box.top() + 38, kNodeW - 16, 16),
               Qt::AlignLeft | Qt::AlignVCenter,
               Q(s.mac) + (s.late ? RingViewDialog::tr("  late") : QString()));
    if (s.master)
        DrawMasterBadge(p, QPointF(box.left() + 16, box.top() + 15));
}

// A broken ring comes first. After that anything but exactly one master gives the warning colour,
// even if all links are up.
QColor SummaryColour(const RingDrawing& ring) {
    if (ring.health == RingHealth::kBroken)
        return kDown;
    if (ring.health == RingHealth::kNoOpenPoint || ring.health == RingHealth::kOrderUnknown ||
        ring.masters != 1)
        return kBlocking;
    return kForwarding;
}

void DrawPanel(QPainter& p, const QRect& panel, const RingDrawing& ring) {
    p.setPen(QPen(ring.health == RingHealth::kBroken ? kDown : kPanelEdge,
                  ring.health == RingHealth::kBroken ? 2 : 1));
    p.setBrush(kPanelFill);
    p.drawRoundedRect(panel, 10, 10);
    p.setPen(kInk);
    p.setFont(Font(17, true));
    const QRect titleBox(panel.left() + 14, panel.top() + 8, panel.width() - 28, 24);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, Q(RingTitle(ring)));
    p.setPen(kMuted);
    p.setFont(Font(12));
    const QString count = ring.switches.size() == 1
                              ? RingViewDialog::tr("1 switch")
                              : RingViewDialog::tr("%1 switches").arg(ring.switches.size());
    p.drawText(titleBox, Qt::AlignRight | Qt::AlignVCenter, count);
    p.setPen(SummaryColour(ring));
    p.setFont(Font(12, ring.health == RingHealth::kBroken));
    p.drawText(QRect(panel.left() + 14, panel.top() + 32, panel.width() - 28, 30),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(RingSummary(ring)));

    const QRect body = panel.adjusted(0, kPanelHeader, 0, 0);
    const auto& sw = ring.switches;
    if (ring.links.empty()) {
        // No order to draw links by: the switches in a grid, port A left and B right.
        for (size_t i = 0; i < sw.size(); ++i) {
            const int across = static_cast<int>(std::min<size_t>(3, sw.size()));
            const int col = static_cast<int>(i % 3), row = static_cast<int>(i / 3);
            // The body is divided by the number of switches in a full row, so one or two switches
            // are spread over the whole width.
            const double cellW = (body.width() - 2.0 * kMargin) / across;
            const QPointF c(body.left() + kMargin + cellW * (col + 0.5),
                            body.top() + kMargin + (kNodeH + 40) * row + kNodeH / 2.0);
            DrawSwitch(p, c, sw[i]);
            DrawPort(p, c - QPointF(kNodeW / 2.0 + kPortRadius + 3, 0), sw[i].portA);
            DrawPort(p, c + QPointF(kNodeW / 2.0 + kPortRadius + 3, 0), sw[i].portB);
        }
        return;
    }

    // From here on the ring has links, which needs at least one switch for at[0] below and link
    // indices that lie within the switches.
    const QPointF centre(body.center().x(), body.top() + (body.height()) / 2.0);
    const double r = CircleRadius(sw.size());
    std::vector<QPointF> at(sw.size());
    for (size_t i = 0; i < sw.size(); ++i) {
        // The first switch at the top (or on the left for two), clockwise on.
        const double start = sw.size() == 2 ? std::numbers::pi : -std::numbers::pi / 2;
        // Qt's y axis points down, so a growing angle runs clockwise and -π/2 is the top.
        const double a =
            start + 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(sw.size());
        at[i] = centre + QPointF(r * std::cos(a), r * std::sin(a));
    }
    // Centre the switches' bounding box (an odd count leaves the circle's
    // bottom half emptier than its top).
    double top = at[0].y(), bottom = at[0].y();
    for (const QPointF& q : at) {
        top = std::min(top, q.y());
        bottom = std::max(bottom, q.y());
    }
    // Three switches lie at -r, r/2 and r/2 from the centre, so their middle is at -r/4 and all of
    // them move down by r/4.
    for (QPointF& q : at)
        q.ry() += centre.y() - (top + bottom) / 2;

    struct Ends {
        QPointF from, to, fromDir, toDir;
    };
    // Filled in the order of ring.links, as the last loop pairs the two by index.
    std::vector<Ends> ends;
    for (const RingLink& l : ring.links) {
        // Each link bows outwards, so the two links of a two-switch ring part.
        const QPointF a = at[l.from], b = at[l.to];
        const QPointF mid = (a + b) / 2;
        // For three switches or more the normal is turned to point away from the centre. With two,
        // the middle of the link is the centre itself and gives no outward side; there the links
        // run in opposite directions, so their normals are opposite already.
        QPointF normal = Unit(QPointF(-(b - a).y(), (b - a).x()));
        if (sw.size() > 2 && QPointF::dotProduct(normal, mid - centre) < 0)
            normal = -normal;
        const double bow = sw.size() == 2 ? 70 : 24;
        // A quadratic curve passes half as far from the chord as its control point does, so bows
        // of 24 and 70 show as 12 and 35 pixels.
        const QPointF control = mid + normal * bow;
        QPainterPath path(a);
        path.quadTo(control, b);
        // The curve leaves each end towards the control point, so both directions point out of
        // their boxes, as PortSpot expects.
        const QPointF fromDir = Unit(control - a), toDir = Unit(control - b);
        ends.push_back({PortSpot(a, fromDir), PortSpot(b, toDir), fromDir, toDir});

        QPen pen(kForwarding, 4, Qt::SolidLine, Qt::RoundCap);
        if (l.state == LinkState::kBlocked)
            pen = QPen(kBlocking, 3, Qt::DashLine, Qt::RoundCap);
        else if (l.state == LinkState::kDown)
            pen = QPen(kDown, 3, Qt::DashLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        // The weights 0.25, 0.5 and 0.25 give the curve's point at half way, so the cross lies on
        // the bowed line and not on the straight one.
        if (l.state == LinkState::kDown)
            DrawCross(p, 0.25 * a + 0.5 * control + 0.25 * b);
    }
    // Links run from centre to centre, so the boxes are painted after all of them to cover the
    // ends, and the port markers last to stay on top.
    for (size_t i = 0; i < sw.size(); ++i)
        DrawSwitch(p, at[i], sw[i]);
    for (size_t k = 0; k < ring.links.size(); ++k) {
        const RingLink& l = ring.links[k];
        const Ends& e = ends[k];
        // Bars are shown just for the blocked state: on a link that is down, a blocking flag is
        // left to the cross. The bar sits 20 pixels beyond the marker's centre, clear of its
        // circle.
        if (l.state == LinkState::kBlocked && l.fromBlocks)
            DrawBlockBar(p, e.from + e.fromDir * (kPortRadius + 9), e.fromDir);
        if (l.state == LinkState::kBlocked && l.toBlocks)
            DrawBlockBar(p, e.to + e.toDir * (kPortRadius + 9), e.toDir);
        DrawPort(p, e.from, sw[l.from].portB);
        DrawPort(p, e.to, sw[l.to].portA);
    }
}

void DrawApart(QPainter& p, const QRect& area, const std::vector<ApartDevice>& apart) {
    p.setPen(kInk);
    p.setFont(Font(14, true));
    p.drawText(QRect(area.left(), area.top(), area.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
               RingViewDialog::tr("Not in a ring (%1)").arg(apart.size()));
    const int across = std::max(1, area.width() / (kChipW + 8));
    for (size_t i = 0; i < apart.size(); ++i) {
        // Has to follow the same row pitch as the height computed in Arrange.
        const int col = static_cast<int>(i) % across, row = static_cast<int>(i) / across;
        const QRect chip(area.left() + col * (kChipW + 8), area.top() + 28 + row * (kChipH + 8),
                         kChipW, kChipH);
        const ApartDevice& d = apart[i];
        p.setPen(QPen(d.late ? kDown : kPanelEdge, 1));
        p.setBrush(d.late ? kLateFill : kPanelFill);
        p.drawRoundedRect(chip, 6, 6);
        p.setPen(d.late ? kDown : kInk);
        p.setFont(Font(12, true));
        const QString what = d.sRing.empty() ? RingViewDialog::tr("no ring") : Q(d.sRing);
        p.drawText(chip.adjusted(8, 3, -8, -20), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(d.model.empty() ? d.mac : d.model) + "  " + Q(d.ip));
        p.setPen(d.late ? kDown : kMuted);
        p.setFont(Font(10));
        p.drawText(chip.adjusted(8, 20, -8, -3), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(d.mac) + "  " + what);
    }
}

void DrawLegend(QPainter& p, const QRect& area) {
    p.setPen(QPen(kPanelEdge, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(area, 8, 8);
    p.setFont(Font(12));
    const int row1 = area.top() + 26, row2 = area.top() + 64;
    // Running left edge, shared by both lambdas: each draws at x and then moves it on, so the
    // calls must stay in reading order.
    int x = area.left() + 16;
    auto label = [&](int y, const QString& text) {
        p.setPen(kInk);
        // Set before measuring, as fontMetrics reports on the painter's current font.
        p.setFont(Font(12));
        const int w = p.fontMetrics().horizontalAdvance(text);
        p.drawText(QRect(x, y - 10, w + 4, 20), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += w + 26;
    };
    auto line = [&](int y, const QPen& pen) {
        p.setPen(pen);
        p.drawLine(x, y, x + 44, y);
        x += 52;
    };
    line(row1, QPen(kForwarding, 4, Qt::SolidLine, Qt::RoundCap));
    label(row1, RingViewDialog::tr("link forwarding"));
    line(row1, QPen(kBlocking, 3, Qt::DashLine, Qt::RoundCap));
    // line has moved x on by 52, so x - 40 lies 12 pixels into the line just drawn, and x - 30
    // below is the middle of its 44.
    DrawBlockBar(p, QPointF(x - 40, row1), QPointF(1, 0));
    label(row1, RingViewDialog::tr("open point: a port blocks (normal for a closed ring)"));
    line(row1, QPen(kDown, 3, Qt::DashLine, Qt::RoundCap));
    DrawCross(p, QPointF(x - 30, row1));
    label(row1, RingViewDialog::tr("link down: the ring is broken"));

    x = area.left() + 16;
    RingPort port{7, true, false};
    DrawPort(p, QPointF(x + kPortRadius, row2), port);
    x += 2 * kPortRadius + 6;
    port.blocking = true;
    DrawPort(p, QPointF(x + kPortRadius, row2), port);
    x += 2 * kPortRadius + 6;
    // blocking stays true here, and the marker still turns out red because PortColour looks at the
    // link first.
    port.linkUp = false;
    DrawPort(p, QPointF(x + kPortRadius, row2), port);
    x += 2 * kPortRadius + 10;
    label(row2, RingViewDialog::tr("ring port (number): forwarding, blocking, link down"));
    DrawMasterBadge(p, QPointF(x + 10, row2));
    x += 28;
    label(row2, RingViewDialog::tr("ring master"));
    p.setPen(QPen(kDown, 1.5, Qt::DashLine));
    p.setBrush(kLateFill);
    p.drawRoundedRect(QRect(x, row2 - 10, 36, 20), 4, 4);
    x += 44;
    label(row2, RingViewDialog::tr("late (no answer lately: old state)"));
}

}  // namespace

RingPictureWidget::RingPictureWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ringPicture"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Gives the widget a valid size before the first devices arrive.
    SetPicture({});
}

void RingPictureWidget::SetPicture(RingPicture picture) {
    picture_ = std::move(picture);
    natural_ = Arrange(picture_).total;
    // The smallest size matches the lower limit of the scale in paintEvent; in a smaller window
    // the scroll area shows bars instead of the picture shrinking further.
    setMinimumSize(natural_ * kSmallestScale);
    updateGeometry();
    update();
}

void RingPictureWidget::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Geometry g = Arrange(picture_);
    // A whole picture on a small screen (1366x768) rather than a scrolled one.
    const double scale =
        std::clamp(std::min(double(width()) / g.total.width(), double(height()) / g.total.height()),
                   kSmallestScale, 1.0);
    p.scale(scale, scale);
    if (picture_.rings.empty()) {
        p.setPen(kMuted);
        p.setFont(Font(14));
        p.drawText(QRect(kMargin, kMargin, g.total.width() - 2 * kMargin, 60),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                   RingViewDialog::tr(
                       "No ring switch in the device list. The rings are drawn from the Ring, "
                       "Order and Port columns, which a scan fills with Ordering on (Config). "
                       "Bad Packet adds the blocking-port marks to S-Ring instead; Config keeps "
                       "only one of the two on, so pick Ordering for this view and start a "
                       "scan."));
    }
    for (size_t i = 0; i < picture_.rings.size(); ++i)
        DrawPanel(p, g.panels[i], picture_.rings[i]);
    if (!picture_.apart.empty())
        DrawApart(p, g.apart, picture_.apart);
    DrawLegend(p, g.legend);
}

RingViewDialog::RingViewDialog(RowsSource rows, QWidget* parent)
    : QDialog(parent), rows_(std::move(rows)) {
    setObjectName(QStringLiteral("ringView"));
    setWindowTitle(tr("Ring View"));
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("ringHeadline"));
    // Created without a parent because setWidget below hands it to the scroll area.
    picture_ = new RingPictureWidget;
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(picture_);
    // Lets the picture follow the window's size down to its minimum, which is what gives
    // paintEvent a smaller width and height to scale to.
    scroll->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addWidget(scroll, 1);
    // Comes before Reload, which may fit the window to the picture; the other way round this size
    // would undo the fit.
    resize(640, 360);
    Reload();
}

void RingViewDialog::FitToPicture() {
    // As large as the picture, never larger than the screen has room for.
    const QSize want = picture_->sizeHint() + QSize(44, 64);
    QSize room(1400, 1000);
    if (const QScreen* screen = this->screen())
        room = room.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
    resize(std::min(want.width(), room.width()), std::min(want.height(), room.height()));
}

void RingViewDialog::Reload() {
    // Without a source the picture is that of an empty list.
    RingPicture picture = LayoutRings(rows_ ? rows_() : std::vector<RingRowInput>{});
    size_t switches = 0, broken = 0;
    for (const RingDrawing& r : picture.rings) {
        switches += r.switches.size();
        broken += r.health == RingHealth::kBroken ? 1 : 0;
    }
    QString text = tr("%1 ring(s), %2 switch(es)").arg(picture.rings.size()).arg(switches);
    if (broken != 0)
        text += tr(", %1 broken").arg(broken);
    text += tr("; %1 not in a ring. Follows the device list; updated %2.")
                .arg(picture.apart.size())
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
    headline_->setText(text);
    // Determined while picture still holds its contents, as the next line moves them away; the
    // counts above depend on the same order.
    const bool first = !fitted_ && (!picture.rings.empty() || !picture.apart.empty());
    picture_->SetPicture(std::move(picture));
    // Sized to the rings once, when the first devices arrive; after that the
    // operator's size stands.
    if (first) {
        fitted_ = true;
        FitToPicture();
    }
}

QString RingViewDialog::headline() const {
    return headline_->text();
}

}  // namespace kelmora::app
