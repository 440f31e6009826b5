// The converted-file reader on arbitrary bytes. What must hold: no crash, no sanitizer report and
// no failure at all (a malformed converted file raises nothing); the store equals a plain model of
// the format; and writing the store out and reading that back gives the same store.

#include "FuzzSupport.h"
#include "MatrixStore.h"
#include "StoreModel.h"

#include <QFile>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString input = fuzz::writeInput(QStringLiteral("FormatedVardel.csv"), bytes.constData(), size);
    const QString copy = fuzz::workDir().filePath(QStringLiteral("Copy.csv"));

    const fuzz::StoreModel model = fuzz::modelConverted(bytes);
    {
        // An exception here is a finding: libFuzzer reports the abort of the uncaught exception.
        MatrixStore store;
        store.LoadMatrix(input, QLatin1Char(';'), true, QString());
        fuzz::checkSameStore(store, model, "converted file");
        store.writeConverted(copy);
    }
    QFile written(copy);
    FUZZ_CHECK(written.open(QIODevice::ReadOnly), "writeConverted left no file");
    const QByteArray got = written.readAll();
    const QByteArray want = model.converted();
    FUZZ_CHECK(got == want, "written file differs: '%s', should be '%s'", fuzz::printable(got).constData(),
               fuzz::printable(want).constData());
    written.close();

    // Read back, it is the same store; unless a Windows-1251 file was so only for bytes the store does
    // not keep (past the N-th line), and the written file, the same bytes without them, is UTF-8.
    MatrixStore again;
    again.LoadMatrix(copy, QLatin1Char(';'), true, QString());
    if (model.utf8 || !fuzz::isUtf8File(got))
        fuzz::checkSameStore(again, model, "written file read back");
    else
        fuzz::checkSameStore(again, fuzz::modelConverted(got), "written file read back");
    return 0;
}
