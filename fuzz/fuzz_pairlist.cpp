// The pair-list reader on arbitrary bytes. What must hold: no crash and no sanitizer report; the
// store equals a plain model of the format (IDs, names, every cell it set, the failure and its text);
// Keys, Objects and Dists agree in size even after a failure; the converted file exists exactly when
// the read succeeded, holds the model's bytes, and reads back into the same store.

#include "Exceptions.h"
#include "FuzzSupport.h"
#include "MatrixStore.h"
#include "StoreModel.h"

#include <QFile>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The model is quadratic; big inputs add time, not new paths.
    if (size > 64 * 1024) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString input = fuzz::writeInput(QStringLiteral("Vardel.csv"), bytes.constData(), size);
    fuzz::removeFile(QStringLiteral("FormatedVardel.csv"));
    const QString converted = fuzz::workDir().filePath(QStringLiteral("FormatedVardel.csv"));

    const fuzz::StoreModel model = fuzz::modelPairList(bytes);
    QString error;
    {
        MatrixStore store;
        try {
            store.LoadMatrix(input, QLatin1Char(';'), false, converted);
        } catch (const EListError& e) {
            error = e.Message();
        }
        FUZZ_CHECK(error == model.error, "failure '%s', should be '%s'", qPrintable(error),
                   qPrintable(model.error));
        fuzz::checkSameStore(store, model, "pair list");
    }
    if (!error.isEmpty()) {
        FUZZ_CHECK(!QFile::exists(converted), "a failed read left a converted file");
        return 0;
    }
    QFile written(converted);
    FUZZ_CHECK(written.open(QIODevice::ReadOnly), "no converted file after a good read");
    const QByteArray got = written.readAll();
    const QByteArray want = model.converted();
    FUZZ_CHECK(got == want, "converted file differs: '%s', should be '%s'", fuzz::printable(got).constData(),
               fuzz::printable(want).constData());
    written.close();

    // Read back, it is the same store; unless the pair list was Windows-1251 only for bytes the store
    // does not keep (an unread field), and the converted file, the same bytes without them, is UTF-8.
    MatrixStore again;
    again.LoadMatrix(converted, QLatin1Char(';'), true, QString());
    if (model.utf8 || !fuzz::isUtf8File(got))
        fuzz::checkSameStore(again, model, "converted file read back");
    else
        fuzz::checkSameStore(again, fuzz::modelConverted(got), "converted file read back");
    return 0;
}
