// A library file of any content opened as the app opens it: either it opens
// and takes a save, or it is refused and stays exactly as it was.
#include "fuzzsupport.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/tmbook.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Tomely.sqlite");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    {
        PersistenceController controller(path);
        ObjectContext *context = controller.viewContext();
        if (!controller.loadError()) {
            for (TMBook *book : context->books())
                (void)book->text(TMBook::Summary); // reads what was deferred
            context->insertBook()->setText(TMBook::Title, QStringLiteral("Dune"));
            (void)context->save();
            return 0;
        }
        context->insertBook()->setText(TMBook::Title, QStringLiteral("Dune"));
        FUZZ_CHECK(context->save().has_value());
    }
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    FUZZ_CHECK(file.readAll() == bytes);
    FUZZ_CHECK(!QFile::exists(path + QStringLiteral("-wal")));
    return 0;
}
