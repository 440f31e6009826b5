#pragma once
// The names of the two data files in a data folder.

#include <QString>

// The pair list: one line per ordered pair of objects.
inline const QString RawMatrixFileName = QStringLiteral("Vardel.csv");
// The converted file: object lines, an empty line, a square matrix.
inline const QString FormatedMatrixFileName = QStringLiteral("FormatedVardel.csv");
