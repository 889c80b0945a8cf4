#pragma once

#include <QString>

// The folder of the program file (no trailing separator). Tests point it at a temporary folder.
QString programFolder();
void setProgramFolder(const QString &folder);

// programFolder() + "/Data/" with the platform's separators, trailing separator included.
QString dataFolder();
