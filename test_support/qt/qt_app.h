// The one Qt application of a test program, made on first use so that test
// discovery needs neither it nor a display. Test thread only.
#pragma once

#include <QApplication>
#include <QCoreApplication>

namespace test_support {

// The running application, or a new QCoreApplication when there is none.
QCoreApplication& coreApp();

// The running QApplication, or a new one on the offscreen platform.
QApplication& offscreenApp();

}  // namespace test_support
