// SPDX-License-Identifier: MIT
// Sets "<prefix>0" … "<prefix><count - 1>" one after another in a settings file, as a second
// process beside the test would: defaultswriter <file> <prefix> <count>.
#include "lumora/UserDefaults.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    lumora::UserDefaults defaults(arguments.at(1));
    const int count = arguments.at(3).toInt();
    for (int i = 0; i < count; ++i)
        defaults.setValue(arguments.at(2) + QString::number(i), i);
    return 0;
}
