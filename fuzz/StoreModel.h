#pragma once
// A plain, slow model of the two matrix file formats and their two encodings, written straight from
// their rules with no mapping, indexing or shortcuts, so the fuzz targets can hold the real store
// against it.
// Pure; any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class MatrixStore;

namespace fuzz {

struct StoreModel
{
    QStringList keys;
    QStringList names;
    std::vector<QStringList> rows;   // rows[a][b]; a row may be shorter than keys
    std::vector<QByteArrayList> raw; // the bytes of each cell in rows, carriage returns left out
    QString error;                   // the message of the failure that ended the read; empty when none
    bool utf8 = false;               // the file is UTF-8, else Windows-1251

    // The cell as every reader sees it: the empty text where never set.
    QString cell(int a, int b) const;
    // The converted file of this store, byte for byte: in its encoding (UTF-8 after a byte-order
    // mark), the cells as their bytes stood.
    QByteArray converted() const;
};

// Whether bytes are a UTF-8 file: a byte-order mark first, or valid UTF-8 up to the first byte 26
// with at least one character beyond ASCII.
bool isUtf8File(const QByteArray& bytes);
// Reads bytes as a pair list or as a converted file (separator ';').
StoreModel modelPairList(const QByteArray& bytes);
StoreModel modelConverted(const QByteArray& bytes);

// Aborts, naming the first difference, unless store holds what model holds. Every cell is compared
// for small stores; for large ones the diagonal, both ends of each row and every cell the model set.
void checkSameStore(const MatrixStore& store, const StoreModel& model, const char* what);

} // namespace fuzz
