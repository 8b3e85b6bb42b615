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
#include <optional>

namespace {

// Whether a preview coordinate, rounded to whole pixels and widened by the preview's margin,
// still is an int.
bool fitsInPixels(double value)
{
    constexpr double Limit = std::numeric_limits<int>::max() - 4;
    return value > -Limit && value < Limit;
}

} // namespace

CorvaneWidget::CorvaneWidget(QWidget *parent)
    : QWidget(parent), view(View::initial(QSize(550, 400))), pixmapScale(view.scale)
{
    qRegisterMetaType<QImage>("QImage");
    connect(&thread, &Glintmill::renderedImage, this, &CorvaneWidget::updatePixmap,
            Qt::AutoConnection);

    setWindowTitle(tr("Corvane"));
    setCursor(Qt::CrossCursor);
    resize(view.size);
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
        zoom(View::ZoomInFactor);
        break;
    case Qt::Key_Minus:
        zoom(View::ZoomOutFactor);
        break;
    case Qt::Key_Left:
        scroll(-View::ScrollStep, 0);
        break;
    case Qt::Key_Right:
        scroll(+View::ScrollStep, 0);
        break;
    case Qt::Key_Down:
        scroll(0, -View::ScrollStep);
        break;
    case Qt::Key_Up:
        scroll(0, +View::ScrollStep);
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
    zoom(std::pow(View::ZoomInFactor, numSteps));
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
    const std::optional<View> zoomed = view.zoomed(zoomFactor);
    if (!zoomed)
        return;
    view = *zoomed;
    update();
    requestRender();
}

// The centre stops at its limits; the request goes out all the same, as the end of a drag
// needs an image to replace the dragged picture.
void CorvaneWidget::scroll(int deltaX, int deltaY)
{
    view = view.scrolled(deltaX, deltaY);
    update();
    requestRender();
}

// The view is rendered at device pixels, each covering 1/ratio of a logical pixel; everything
// else the window does stays in logical pixels.
void CorvaneWidget::requestRender()
{
    view.size = size();
    view.devicePixelRatio = devicePixelRatioF();
    thread.render(view.inDevicePixels());
}

// The scale of a request for the current view; at a ratio of 1 exactly the view's.
double CorvaneWidget::deviceScale() const
{
    return view.scale / devicePixelRatioF();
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
    const double scaleFactor = pixmapScale / view.scale;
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
