// What mutable_statics.py must find and must pass over: every line it should report carries the
// marker below, and the test fails on a line found without it or marked and not found. Never
// built.

#include <QHash>
#include <QString>

namespace {

int signalPipe[2] = {-1, -1}; // mutable
QHash<int, QString> names{{1, "one"}}; // mutable
const char *mutableName = "Ann;{"; // mutable
const char *const constantName = "Bob;}";
const QString closed = QStringLiteral("CLOSED");
constexpr int Budget = 16'000'000;
const auto once = [] { return '{'; }();

struct Pass
{
    int holders = 0;
} pass; // mutable

enum class Kind { Tcp, Web };

int &count()
{
    static int count = 0; // mutable
    static const QString text = QStringLiteral("}");
    static constexpr char braces[] = "{{";
    static const char *const words[] = {"a", "b"};
    static const char *pointers[] = {"a", "b"}; // mutable
    static QList<const char *> list; // mutable
    static const QList<QString *> fixed;
    thread_local int perThread = 0; // mutable
    return count;
}

} // namespace

Q_GLOBAL_STATIC(QString, shared) // mutable

extern "C" {
int fromC; // mutable
}

extern "C" void onSignal(int)
{
    static volatile int raised; // mutable
    raised = 1;
}

template <typename T>
T *findFirst(const QList<T *> &list, const QString &name = {});

class Holder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Holder)

public:
    static constexpr qint64 Threshold = 16 * 1024;
    static inline int made = 0; // mutable
    [[nodiscard]] static QString localIp();
    static Holder *instance(); // a function, however it reads
    bool operator<(const Holder &other) const;

    Holder()
        : m_spans{}
        , m_size(0)
    {
        static int calls; // mutable
        ++calls;
    }

    void setEntry(int index, const QString &name = {});
    [[nodiscard]] int size() const { return m_size; }

signals:
    void sent();

private:
    static QList<Holder *> s_all; // mutable
    QList<int> m_spans;
    int m_size;
    int m_bits : 3;
};

QList<Holder *> Holder::s_all; // mutable
QString spelled = R"(raw " { string)"; // mutable
int afterRaw; // mutable
