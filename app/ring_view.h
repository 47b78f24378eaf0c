// The ring view: a window beside the main window that draws each ring of the
// device list (app/ring_layout.h) and redraws it after every list refresh.
#pragma once

#include "app/ring_layout.h"

#include <QCoreApplication>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

namespace kelmora::app {

// Paints a RingPicture: one panel per ring with its switches on a circle, the
// links between them and the ring ports at their ends, then the devices that
// take no part in a ring, then a legend.
class RingPictureWidget : public QWidget {
  public:
    explicit RingPictureWidget(QWidget* parent = nullptr);

    void SetPicture(RingPicture picture);
    const RingPicture& picture() const { return picture_; }
    // Paint events handled so far (tests see a refresh reach the screen).
    int paintCount() const { return paints_; }
    // The picture at full size; where the widget is smaller, the picture is
    // drawn smaller to fit it, down to three quarters (then it scrolls).
    QSize sizeHint() const override { return natural_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    RingPicture picture_;
    QSize natural_;
    int paints_ = 0;
};

class RingViewDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(kelmora::app::RingViewDialog)

  public:
    // Reads the rows of the device list, at open and at every Reload.
    using RowsSource = std::function<std::vector<RingRowInput>()>;
    explicit RingViewDialog(RowsSource rows, QWidget* parent = nullptr);

    // Builds the picture again from the list; the window calls it after
    // every refresh.
    void Reload();
    RingPictureWidget* pictureWidget() const { return picture_; }
    QString headline() const;
    // Resizes the window to show the whole picture (within a screen's size).
    void FitToPicture();

  private:
    RowsSource rows_;
    bool fitted_ = false;
    QLabel* headline_;
    RingPictureWidget* picture_;
};

}  // namespace kelmora::app
