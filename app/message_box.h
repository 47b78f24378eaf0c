// The one way the window raises a message box with one OK button. The window
// shows a real box; the hidden mode writes the text to standard error; tests
// record the texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace kelmora::app {

class MessageBoxSeam {
  public:
    virtual ~MessageBoxSeam() = default;
    virtual void Show(std::string_view text) = 0;
};

// A modal QMessageBox with one OK button, titled like the program.
class QtMessageBox : public MessageBoxSeam {
  public:
    explicit QtMessageBox(QWidget* parent) : parent_(parent) {}
    void Show(std::string_view text) override;

  private:
    QWidget* parent_;
};

// One line on standard error per message.
class StderrMessageBox : public MessageBoxSeam {
  public:
    void Show(std::string_view text) override;
};

class RecordingMessageBox : public MessageBoxSeam {
  public:
    void Show(std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

}  // namespace kelmora::app
