// SPDX-License-Identifier: GPL-3.0-or-later
#include "corvanewidget.h"

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Single-precision values widened to double, as the view has always used them.
constexpr double DefaultCenterX = double(-0.637011f);
constexpr double DefaultCenterY = double(-0.0395159f);
constexpr double DefaultScale = double(0.00403897f);
constexpr double ZoomInFactor = double(0.8f);
constexpr double ZoomOutFactor = 1 / ZoomInFactor;
constexpr int ScrollStep = 20;

// The view's outer limits. At the largest scale a 550 x 400 window spans 8.6 x 6.3 plane units,
// about twice the escape radius on either side of the centre; the centre stays within twice the
// escape radius of 0 on both axes, so that at the largest scale the set is still in sight.
constexpr double LargestScale = 1.0 / 64;
constexpr double CenterLimit = 4.0;

// The smallest scale at which neighbouring pixels still are distinct plane points around the
// centre, also when the image is rendered at up to four device pixels per window pixel.
//
// With e = ilogb of the larger centre coordinate, a unit in the last place there is 2^(e - 52);
// the limit is 16 of them per window pixel, so with up to four device pixels per window pixel
// neighbours are still 4 units apart, and 2 units of the next binade where a row or column runs
// into it (a row spans far less than the centre's magnitude, so it reaches no further). The
// worker computes the points as x * s + c: the products err by far less than a unit and grow
// with x, and two sums more than one unit apart round to different doubles (each moves by at
// most half a unit). The set comes no nearer to 0 than 1/4, so coordinates below 1/4 count as
// 1/4: there is nothing finer to resolve there, and the scale stays a normal double.
double smallestScale(double centerX, double centerY)
{
    const double magnitude = std::max({ std::abs(centerX), std::abs(centerY), 0.25 });
    return std::ldexp(1.0, std::ilogb(magnitude) - 52 + 4);
}

// Where a step of a view value from `current` to `next` ends within [low, high]: at `next` when
// it lies inside, else at the limit it crossed. A value already beyond a limit may only move
// back towards it, and a step that is not a number leaves the value where it was.
double limitedStep(double current, double next, double low, double high)
{
    if (next > high)
        return std::max(high, std::min(next, current));
    if (next < low)
        return std::min(low, std::max(next, current));
    if (std::isnan(next))
        return current;
    return next;
}

// Whether a preview coordinate, rounded to whole pixels and widened by the preview's margin,
// still is an int.
bool fitsInPixels(double value)
{
    constexpr double Limit = std::numeric_limits<int>::max() - 4;
    return value > -Limit && value < Limit;
}

} // namespace

CorvaneWidget::CorvaneWidget(QWidget *parent)
    : QWidget(parent),
      centerX(DefaultCenterX),
      centerY(DefaultCenterY),
      pixmapScale(DefaultScale),
      curScale(DefaultScale)
{
    qRegisterMetaType<QImage>("QImage");
    connect(&thread, &Glintmill::renderedImage, this, &CorvaneWidget::updatePixmap,
            Qt::AutoConnection);

    setWindowTitle(tr("Corvane"));
    setCursor(Qt::CrossCursor);
    resize(550, 400);
}

bool CorvaneWidget::event(QEvent *event)
{
    // On another screen, or with another ratio, the view is rendered again at the new number of
    // device pixels.
    if (event->type() == QEvent::ScreenChangeInternal)
        requestRender();
    return QWidget::event(event);
}

void CorvaneWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);

    if (pixmap.isNull()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, tr("Rendering initial image, please wait..."));
        return;
    }

    if (deviceScale() == pixmapScale && pixmap.devicePixelRatio() == devicePixelRatioF())
        painter.drawImage(pixmapOffset, pixmap);
    else
        drawPreview(painter);

    drawBanner(painter);
}

void CorvaneWidget::resizeEvent(QResizeEvent *)
{
    requestRender();
}

void CorvaneWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
        zoom(ZoomInFactor);
        break;
    case Qt::Key_Minus:
        zoom(ZoomOutFactor);
        break;
    case Qt::Key_Left:
        scroll(-ScrollStep, 0);
        break;
    case Qt::Key_Right:
        scroll(+ScrollStep, 0);
        break;
    case Qt::Key_Down:
        scroll(0, -ScrollStep);
        break;
    case Qt::Key_Up:
        scroll(0, +ScrollStep);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CorvaneWidget::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();

    // Fine-grained wheels and touchpads send a fraction of a degree at a time: carry what an
    // event leaves over to the next one, and zoom only once a whole degree has come together.
    // In 64 bits: the carry plus the largest delta an event can hold exceeds an int.
    const qint64 eighths = qint64(wheelRemainder) + delta;
    const int numDegrees = int(eighths / 8);
    wheelRemainder = int(eighths % 8);
    if (numDegrees == 0)
        return;

    const double numSteps = double(float(numDegrees) / 15.0f);
    zoom(std::pow(ZoomInFactor, numSteps));
}

void CorvaneWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    lastDragPos = event->position().toPoint();
    // Moves without a button reach the window only with tracking on; during a drag, such a move
    // tells that the release was lost.
    setMouseTracking(true);
}

void CorvaneWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    // The release went elsewhere (the window lost the pointer's grab): the drag ends where the
    // picture was last dragged to.
    if (!(event->buttons() & Qt::LeftButton)) {
        endDrag(lastDragPos);
        return;
    }
    const QPoint pos = event->position().toPoint();
    pixmapOffset += pos - lastDragPos;
    lastDragPos = pos;
    update();
}

void CorvaneWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!dragging || event->button() != Qt::LeftButton)
        return;
    endDrag(event->position().toPoint());
}

// A window that is hidden or no longer active gets no release for a drag in progress.
void CorvaneWidget::hideEvent(QHideEvent *)
{
    if (dragging)
        endDrag(lastDragPos);
}

void CorvaneWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && dragging && !isActiveWindow())
        endDrag(lastDragPos);
    QWidget::changeEvent(event);
}

// Ends the drag with the pointer at `pos`, as a release there does.
void CorvaneWidget::endDrag(QPoint pos)
{
    pixmapOffset += pos - lastDragPos;
    lastDragPos = QPoint();
    dragging = false;
    setMouseTracking(false);

    // The new centre is the point that the dragged pixmap shows at the window's middle. Without
    // an image, the drag moves the view as if an image filled the window.
    const QSize shownSize = pixmap.isNull() ? size() : shownPixmapSize();
    const QPoint target((width() - shownSize.width()) / 2 - pixmapOffset.x(),
                        (height() - shownSize.height()) / 2 - pixmapOffset.y());
    const QPoint delta = target - scrolledByReleases;
    scrolledByReleases = target;
    scroll(delta.x(), delta.y());
}

void CorvaneWidget::updatePixmap(const QImage &image, double scaleFactor)
{
    // Images that arrive during a drag are dropped; the drag's release asks for a new view.
    if (dragging)
        return;

    // Kept as it is, shared with the worker, which renders the next pass elsewhere.
    pixmap = image;
    pixmapOffset = QPoint();
    lastDragPos = QPoint();
    scrolledByReleases = QPoint();
    pixmapScale = scaleFactor;
    update();
}

// A step that would leave the range of scales stops at its end; at the end, it does nothing.
void CorvaneWidget::zoom(double zoomFactor)
{
    const double next = curScale * zoomFactor;
    const double scale = limitedStep(curScale, next, smallestScale(centerX, centerY), LargestScale);
    if (scale == curScale && next != curScale)
        return;
    curScale = scale;
    update();
    requestRender();
}

// The centre stops at its limits; the request goes out all the same, as the end of a drag
// needs an image to replace the dragged picture.
void CorvaneWidget::scroll(int deltaX, int deltaY)
{
    centerX = limitedStep(centerX, centerX + deltaX * curScale, -CenterLimit, CenterLimit);
    centerY = limitedStep(centerY, centerY + deltaY * curScale, -CenterLimit, CenterLimit);
    update();
    requestRender();
}

// The view is rendered at device pixels, each covering 1/ratio of a logical pixel; everything
// else the window does stays in logical pixels.
void CorvaneWidget::requestRender()
{
    const qreal ratio = devicePixelRatioF();
    const QSize deviceSize(qRound(width() * ratio), qRound(height() * ratio));
    thread.render(centerX, centerY, deviceScale(), deviceSize, ratio);
}

// The scale of a request for the current view; at a ratio of 1 exactly curScale.
double CorvaneWidget::deviceScale() const
{
    return curScale / devicePixelRatioF();
}

// The pixmap's size in logical pixels.
QSize CorvaneWidget::shownPixmapSize() const
{
    return pixmap.deviceIndependentSize().toSize();
}

// The last image scaled about its (dragged) centre to the pending scale, drawn only as far as it
// covers the window. scaleFactor maps the pixmap's device pixels to the window's logical ones.
void CorvaneWidget::drawPreview(QPainter &painter) const
{
    const double scaleFactor = pixmapScale / curScale;
    if (!std::isfinite(scaleFactor) || scaleFactor == 0.0)
        return;

    // The geometry is computed in double and 64 bits first: far enough from the image's scale it
    // no longer fits the int pixel coordinates, and then there is nothing sensible to show.
    const double scaledWidth = pixmap.width() * scaleFactor;
    const double scaledHeight = pixmap.height() * scaleFactor;
    if (!fitsInPixels(scaledWidth) || !fitsInPixels(scaledHeight))
        return;
    const int newWidth = static_cast<int>(scaledWidth);
    const int newHeight = static_cast<int>(scaledHeight);
    // Centred on the pixmap's logical size; at a ratio of 1 that is the integer halving of the
    // difference, truncated toward zero.
    const QSizeF shown = pixmap.deviceIndependentSize();
    const qint64 wideX = pixmapOffset.x() + qint64(std::trunc((shown.width() - newWidth) / 2));
    const qint64 wideY = pixmapOffset.y() + qint64(std::trunc((shown.height() - newHeight) / 2));
    if (!fitsInPixels(static_cast<double>(wideX)) || !fitsInPixels(static_cast<double>(wideY)))
        return;
    const int newX = static_cast<int>(wideX);
    const int newY = static_cast<int>(wideY);

    // The window in pixmap pixels, as the inverse transform below maps it.
    const double mappedLeft = -newX / scaleFactor;
    const double mappedTop = -newY / scaleFactor;
    const double mappedWidth = width() / scaleFactor;
    const double mappedHeight = height() / scaleFactor;
    if (!fitsInPixels(mappedLeft) || !fitsInPixels(mappedTop) || !fitsInPixels(mappedWidth)
        || !fitsInPixels(mappedHeight) || !fitsInPixels(mappedLeft + mappedWidth)
        || !fitsInPixels(mappedTop + mappedHeight))
        return;

    painter.save();
    painter.translate(newX, newY);
    painter.scale(scaleFactor, scaleFactor);
    const QRectF exposed
        = QRectF(painter.worldTransform().inverted().mapRect(rect()).adjusted(-1, -1, 1, 1));
    painter.drawImage(exposed, pixmap, exposed);
    painter.restore();
}

// The help text in a translucent box along the top edge, in window pixels whatever the scale.
void CorvaneWidget::drawBanner(QPainter &painter) const
{
    const QString text = tr("Use mouse wheel or the '+' and '-' keys to zoom. "
                            "Press and hold left mouse button to scroll.");
    const QFontMetrics metrics = painter.fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(0, 0, 0, 127), Qt::SolidPattern));
    painter.drawRect((width() - textWidth) / 2 - 5, 0, textWidth + 10, metrics.lineSpacing() + 5);

    painter.setPen(Qt::white);
    painter.drawText((width() - textWidth) / 2, metrics.leading() + metrics.ascent(), text);
}
