#ifndef CORVANEWIDGET_H
#define CORVANEWIDGET_H

#include "glintmill.h"

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QImage;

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
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void scroll(int deltaX, int deltaY);
    void requestRender();

    Glintmill thread;
    QPixmap pixmap;
    QPoint pixmapOffset;
    QPoint lastDragPos;
    double centerX;
    double centerY;
    double pixmapScale;
    double curScale;

    friend class CorvaneWidgetProbe;
    Q_DISABLE_COPY(CorvaneWidget)
};

#endif // CORVANEWIDGET_H
