// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CORVANEWIDGET_H
#define CORVANEWIDGET_H

#include "glintmill.h"
#include "view.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

class QPainter;

// The one window: shows the last rendered image of the view and turns keys, wheel turns and
// left-button drags into new render requests.
class CorvaneWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CorvaneWidget(QWidget *parent = nullptr);

private slots:
    void updatePixmap(const QImage &image, double scaleFactor);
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

    Glintmill thread;
    // The last image taken, shown as it came: the worker's own buffer, which it leaves alone
    // from then on.
    QImage pixmap;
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

    friend class CorvaneWidgetProbe;
    Q_DISABLE_COPY(CorvaneWidget)
};

#endif // CORVANEWIDGET_H
