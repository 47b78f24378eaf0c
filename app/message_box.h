// The one way the window raises a message box with one OK button, and asks a
// yes/no question before a risky step. The window shows a real box; the hidden
// mode writes the text to standard error (and answers no); tests record the
// texts and give the answer.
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
    // True for Yes. Nobody to ask counts as No.
    virtual bool Ask(std::string_view question) {
        Show(question);
        return false;
    }
};

// A modal QMessageBox with one OK button, titled like the program.
class QtMessageBox : public MessageBoxSeam {
  public:
    explicit QtMessageBox(QWidget* parent) : parent_(parent) {}
    void Show(std::string_view text) override;
    bool Ask(std::string_view question) override;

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
    bool Ask(std::string_view question) override {
        questions.emplace_back(question);
        return answer;
    }
    std::vector<std::string> texts;
    std::vector<std::string> questions;
    bool answer = false;  // what every question is answered
};

}  // namespace kelmora::app
