// SPDX-License-Identifier: GPL-3.0-or-later
#include "corvanewidget.h"

#include <QBackingStore>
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

// `image` (32 bits a pixel) reduced `factor` times in each direction, each pixel the one at the
// middle of its block; null when its memory cannot be had.
QImage reducedCopy(const QImage &image, int factor)
{
    QImage reduced((image.width() + factor - 1) / factor, (image.height() + factor - 1) / factor,
                   image.format());
    if (reduced.isNull() || image.depth() != 32)
        return QImage();
    for (int row = 0; row < reduced.height(); ++row) {
        const int from = std::min(row * factor + factor / 2, image.height() - 1);
        const auto *source = reinterpret_cast<const quint32 *>(image.constScanLine(from));
        auto *target = reinterpret_cast<quint32 *>(reduced.scanLine(row));
        for (int column = 0; column < reduced.width(); ++column)
            target[column] = source[std::min(column * factor + factor / 2, image.width() - 1)];
    }
    reduced.setDevicePixelRatio(image.devicePixelRatio());
    return reduced;
}

} // namespace

CorvaneWidget::CorvaneWidget(QWidget *parent)
    : QWidget(parent), view(View::initial(QSize(550, 400))), pixmapScale(view.scale)
{
    qRegisterMetaType<QImage>("QImage");
    connect(&thread, &Glintmill::renderedImage, this, &CorvaneWidget::updatePixmap,
            Qt::AutoConnection);
    connect(&thread, &Glintmill::imagesWanted, this, &CorvaneWidget::letGoOfPixmap);
    connect(&thread, &Glintmill::outOfMemory, this, &CorvaneWidget::showMemoryShortage);
    paintRetryTimer.setInterval(PaintRetryInterval);
    connect(&paintRetryTimer, &QTimer::timeout, this, &CorvaneWidget::retryPaint);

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
    // Without memory for the window's backing store, Qt gives a painter that draws nothing and the
    // screen keeps whatever it had: the title says so, as nothing in the window can, until a
    // retry gets the store back.
    setPaintFailed(!painter.isActive());
    if (paintFailed)
        return;
    painter.fillRect(rect(), Qt::black);

    if (pixmap.isNull()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter,
                         memoryShortSize.isEmpty() ? tr("Rendering initial image, please wait...")
                                                   : memoryShortText(memoryShortSize));
        return;
    }

    if (pixmapReduction == 1 && deviceScale() == pixmapScale
        && pixmap.devicePixelRatio() == devicePixelRatioF())
        painter.drawImage(pixmapOffset, pixmap);
    else
        drawPreview(painter);

    drawBanner(painter);
    if (!memoryShortSize.isEmpty())
        drawNotice(painter, memoryShortText(memoryShortSize));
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
    pixmapDeviceSize = image.size();
    pixmapReduction = 1;
    memoryShortSize = QSize();
    updateTitle();
    pixmapOffset = QPoint();
    lastDragPos = QPoint();
    scrolledByReleases = QPoint();
    pixmapScale = scaleFactor;
    update();
    if (paintFailed)
        retryPaint();
}

// The worker has no memory for its next pass but the buffer of the image shown last: the window
// gives it back and keeps a reduced copy to draw previews from until the next image comes, or
// nothing when even that copy cannot be had. The screen keeps the picture it shows meanwhile.
void CorvaneWidget::letGoOfPixmap()
{
    if (pixmapReduction != 1 || pixmap.isNull())
        return;
    pixmap = reducedCopy(pixmap, StandInReduction);
    pixmapReduction = StandInReduction;
}

// The worker could not render the last request, or not in full: the picture under the notice is
// not that view's last pass. The next request tries again.
void CorvaneWidget::showMemoryShortage(QSize size)
{
    memoryShortSize = size;
    updateTitle();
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
    if (paintFailed)
        retryPaint();
}

// The scale of a request for the current view; at a ratio of 1 exactly the view's.
double CorvaneWidget::deviceScale() const
{
    return view.scale / devicePixelRatioF();
}

// The pixmap's size in logical pixels, a stand-in's that of the image it stands in for.
QSize CorvaneWidget::shownPixmapSize() const
{
    return (QSizeF(pixmapDeviceSize) / pixmap.devicePixelRatio()).toSize();
}

// The last image scaled about its (dragged) centre to the pending scale, drawn only as far as it
// covers the window. scaleFactor maps the image's device pixels to the window's logical ones; a
// stand-in's pixel covers pixmapReduction of them in each direction.
void CorvaneWidget::drawPreview(QPainter &painter) const
{
    const double scaleFactor = pixmapScale / view.scale;
    if (!std::isfinite(scaleFactor) || scaleFactor == 0.0)
        return;

    // The geometry is computed in double and 64 bits first: far enough from the image's scale it
    // no longer fits the int pixel coordinates, and then there is nothing sensible to show.
    const double scaledWidth = pixmapDeviceSize.width() * scaleFactor;
    const double scaledHeight = pixmapDeviceSize.height() * scaleFactor;
    if (!fitsInPixels(scaledWidth) || !fitsInPixels(scaledHeight))
        return;
    const int newWidth = static_cast<int>(scaledWidth);
    const int newHeight = static_cast<int>(scaledHeight);
    // Centred on the pixmap's logical size; at a ratio of 1 that is the integer halving of the
    // difference, truncated toward zero.
    const QSizeF shown = QSizeF(pixmapDeviceSize) / pixmap.devicePixelRatio();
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
    painter.scale(scaleFactor * pixmapReduction, scaleFactor * pixmapReduction);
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

// One line of text centred in the window, where the waiting text goes, on a translucent box that
// keeps it legible over any picture.
void CorvaneWidget::drawNotice(QPainter &painter, const QString &text) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    const QSize boxSize(metrics.horizontalAdvance(text) + 10, metrics.lineSpacing() + 6);
    const QRect box(QPoint((width() - boxSize.width()) / 2, (height() - boxSize.height()) / 2),
                    boxSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(0, 0, 0, 191), Qt::SolidPattern));
    painter.drawRect(box);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

QString CorvaneWidget::memoryShortText(QSize size) const
{
    return tr("Not enough memory to show a %1 × %2 picture").arg(size.width()).arg(size.height());
}

void CorvaneWidget::setPaintFailed(bool failed)
{
    if (failed == paintFailed)
        return;
    paintFailed = failed;
    if (paintFailed)
        paintRetryTimer.start();
    else
        paintRetryTimer.stop();
    updateTitle();
}

// Asks for the backing store again and repaints the whole window into it. Qt resizes a backing
// store only when the window's size differs from the store's, so at an unchanged size a failed
// store stays empty for good. Resizing it to the size it already has makes the platform try its
// buffer again: one it already holds is kept, an empty one is allocated anew. This is the call
// Qt makes itself when the window is resized, from the GUI thread outside a paint, and the store
// keeps the size Qt gave it, so Qt's own bookkeeping stays as it was. While the store's size is
// not the window's, a resize is on its way and Qt's next paint asks for the new size itself. On
// Wayland the store tries its buffer again at every paint anyway, but once a frame has gone
// unanswered Qt paints the window no more until the compositor answers or configures it anew.
void CorvaneWidget::retryPaint()
{
    Q_ASSERT(paintFailed);
    QBackingStore *store = backingStore();
    if (store && store->size() == size())
        store->resize(store->size());
    update();
}

// The title tells when the picture is not what the view should show, as the window itself may
// not be able to: a window that cannot paint shows nothing of its own.
void CorvaneWidget::updateTitle()
{
    const QSize shortFor = paintFailed ? size() * devicePixelRatioF() : memoryShortSize;
    setWindowTitle(shortFor.isEmpty() ? tr("Corvane")
                                      : tr("Corvane: %1").arg(memoryShortText(shortFor)));
}
