// Small helpers the main window's files share: Qt texts from std::string,
// control ids as object names, and the wait cursor of a running handler.
#pragma once

#include <QApplication>
#include <QString>

#include <string>

namespace kelmora::app {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Controls carry their resource id as object name, so tests find them by id.
inline QString IdName(int id) {
    return QString::number(id);
}

// The wait cursor for the length of a handler.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace kelmora::app
