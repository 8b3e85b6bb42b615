// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CORVANEWIDGET_H
#define CORVANEWIDGET_H

#include "glintmill.h"
#include "view.h"

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

class QPainter;

// The one window: shows the last rendered image of the view and turns keys, wheel turns and
// left-button drags into new render requests. When memory runs short, it gives the worker its
// image back and draws from a reduced copy meanwhile, and it says so where the worker cannot
// render a view or it cannot draw itself.
class CorvaneWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CorvaneWidget(QWidget *parent = nullptr);

private slots:
    void updatePixmap(const QImage &image, double scaleFactor);
    void letGoOfPixmap();
    void showMemoryShortage(QSize size);
    void zoom(double zoomFactor);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void scroll(int deltaX, int deltaY);
    void endDrag(QPoint pos);
    void requestRender();
    double deviceScale() const;
    QSize shownPixmapSize() const;
    void drawPreview(QPainter &painter) const;
    void drawBanner(QPainter &painter) const;
    void drawNotice(QPainter &painter, const QString &text) const;
    QString memoryShortText(QSize size) const;
    void setPaintFailed(bool failed);
    void retryPaint();
    void updateTitle();

    // How many times smaller in each direction a stand-in is than the image it stands in for.
    static constexpr int StandInReduction = 4;
    // How often a window that could not paint asks for its drawing surface again, in ms.
    static constexpr int PaintRetryInterval = 3000;

    Glintmill thread;
    // The last image taken, shown as it came: the worker's own buffer, which it leaves alone
    // from then on; or, once the worker has asked for that buffer back, a copy reduced by
    // pixmapReduction in each direction that stands in for it.
    QImage pixmap;
    QSize pixmapDeviceSize; // of the image taken, in its device pixels
    int pixmapReduction = 1;
    QPoint pixmapOffset;
    QPoint lastDragPos;
    View view; // in logical pixels of the window, as last requested
    double pixmapScale; // plane units per pixel of the pixmap, a device pixel
    // Whether a left-button drag is in progress; lastDragPos alone cannot tell, since (0, 0) is
    // a pointer position like any other.
    bool dragging = false;
    // What the releases of drags have already scrolled since pixmap was accepted, so that a later
    // drag over the same pixmap does not scroll that share again.
    QPoint scrolledByReleases;
    // Wheel rotation, in eighths of a degree, that has not yet made up a whole degree.
    int wheelRemainder = 0;
    // The device size of the last request that the worker could not render for want of memory,
    // until a pass arrives; empty while there is none.
    QSize memoryShortSize;
    // Whether the last paint drew nothing, for want of memory for the window's backing store.
    bool paintFailed = false;
    // Runs while paintFailed holds: memory may come back without any request or pass.
    QTimer paintRetryTimer;

    friend class CorvaneWidgetProbe;
    Q_DISABLE_COPY(CorvaneWidget)
};

#endif // CORVANEWIDGET_H
