// Rolls every die type of both die lists through the dice engine, as the program does, and sets
// the counts against what fair dice would give.
//
//   aleacast_fairness_bench [rolls-per-die-type [seed]]
//
// Ten million rolls of each die type by default, from a sequence seeded from the clock as at
// start-up; a seed replays one run. Rolls per second include counting each roll. Exits 1 when
// any p-value falls below FailBelow.

#include "ChiSquare.h"
#include "dice/BTechTables.h"
#include "dice/DiceEngine.h"
#include "dice/DieSets.h"
#include "dice/Pcg32Random.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr qint64 DefaultRolls = 10'000'000;
// About one run in ten thousand of a fair die type falls below this by chance.
constexpr double FailBelow = 0.0001;

struct Row
{
    QString dieType;
    const char *counted;
    ChiSquareResult result;
    std::optional<double> rollsPerSecond;
};

// A whole number in decimal, or hexadecimal with 0x; false for anything else.
bool parseNumber(const char *text, quint64 &value)
{
    char *end = nullptr;
    value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0';
}

// Counts as "label:count" pairs, wrapped to stay readable beside the table.
void printCounts(const char *heading, const Distribution &expected,
                 const QHash<QString, qint64> &observed)
{
    std::printf("  %-10s", heading);
    int column = 12;
    auto print = [&column](const QString &label, qint64 count) {
        const QByteArray item = QStringLiteral("%1:%2").arg(label).arg(count).toUtf8();
        if (column + item.size() + 1 > 100) {
            std::printf("\n%12s", "");
            column = 12;
        }
        std::printf(" %s", item.constData());
        column += int(item.size()) + 1;
    };
    for (const Outcome &outcome : expected)
        print(outcome.label, observed.value(outcome.label, 0));
    // Anything fair dice never give is shown too, so a fault can be read off the counts.
    for (auto it = observed.cbegin(); it != observed.cend(); ++it) {
        const bool known = std::any_of(expected.cbegin(), expected.cend(),
                                       [&it](const Outcome &o) { return o.label == it.key(); });
        if (!known)
            print(QStringLiteral("[%1]").arg(it.key()), it.value());
    }
    std::printf("\n");
}

QList<Row> measure(const DieModel &model, DiceEngine &dice, QString &pendingLocation, qint64 rolls)
{
    const QString dieType = QString::fromLatin1(model.dieType);
    const bool hasTable = model.table != LocationTable::None;

    // Totals go into a plain array: the loop should time the engine, not the counting.
    std::vector<qint64> totals(std::size_t(model.dice * model.sides + 1), 0);
    qint64 outOfRange = 0;
    QHash<QString, qint64> pending;

    const auto start = std::chrono::steady_clock::now();
    for (qint64 i = 0; i < rolls; ++i) {
        const qint16 total = dice.RollDieType(dieType);
        if (total >= 0 && std::size_t(total) < totals.size())
            ++totals[std::size_t(total)];
        else
            ++outOfRange;
        if (hasTable) {
            ++pending[pendingLocation];
            pendingLocation.clear();
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    QHash<QString, qint64> faces;
    for (std::size_t total = 0; total < totals.size(); ++total) {
        if (totals[total] > 0)
            faces.insert(QString::number(total), totals[total]);
    }
    if (outOfRange > 0)
        faces.insert(QStringLiteral("out of range"), outOfRange);

    std::printf("%s\n", model.dieType);
    const Distribution faceDistribution = sumDistribution(model.dice, model.sides);
    printCounts("faces", faceDistribution, faces);
    QList<Row> rows{{dieType, "faces", chiSquareTest(faceDistribution, faces),
                     double(rolls) / elapsed.count()}};

    if (hasTable) {
        // The engine leaves "<text>"; anything else is kept whole and so never matches.
        QHash<QString, qint64> locations;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            const QString &held = it.key();
            const bool wrapped = held.size() >= 2 && held.startsWith(u'<') && held.endsWith(u'>');
            locations[wrapped ? held.mid(1, held.size() - 2) : held] += it.value();
        }
        const Distribution locationChances =
                locationDistribution(model.dice, model.sides, model.table);
        printCounts("locations", locationChances, locations);
        rows.append({dieType, "locations", chiSquareTest(locationChances, locations), {}});
    }
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    quint64 rolls = DefaultRolls;
    quint64 seed = 0;
    const bool hasSeed = argc > 2;
    const bool usable = argc <= 3 && (argc <= 1 || parseNumber(argv[1], rolls))
            && (!hasSeed || parseNumber(argv[2], seed)) && rolls > 0;
    if (!usable) {
        std::fprintf(stderr, "usage: %s [rolls-per-die-type [seed]]\n", argv[0]);
        return 2;
    }

    Pcg32Random random;
    if (hasSeed)
        random.setSeed(seed);
    else
        random.seedFromClock();
    QString pendingLocation;
    DiceEngine dice(random, pendingLocation);

    std::printf("%llu rolls per die type, %s\n\n", static_cast<unsigned long long>(rolls),
                hasSeed ? QByteArray("seed " + QByteArray::number(seed)).constData()
                        : "seeded from the clock");

    // Both lists share 1d6 and 2d6; each die type is measured once.
    QStringList dieTypes = GeneralDieSet();
    for (const QString &dieType : BTechDieSet()) {
        if (!dieTypes.contains(dieType))
            dieTypes.append(dieType);
    }

    QList<Row> rows;
    bool fair = true;
    for (const QString &dieType : dieTypes) {
        const auto model =
                std::find_if(DieModels.cbegin(), DieModels.cend(), [&dieType](const auto &m) {
                    return dieType == QLatin1String(m.dieType);
                });
        if (model == DieModels.cend()) {
            std::printf("%s: no model of this die type to measure against\n",
                        dieType.toUtf8().constData());
            fair = false;
            continue;
        }
        rows.append(measure(*model, dice, pendingLocation, qint64(rolls)));
    }

    std::printf("\n%-12s %-9s %12s %4s %9s %12s\n", "die type", "counted", "chi-square", "df",
                "p-value", "rolls/s");
    for (const Row &row : rows) {
        const bool failed = row.result.pValue < FailBelow;
        fair = fair && !failed;
        const QByteArray rate = row.rollsPerSecond
                ? QByteArray::number(*row.rollsPerSecond / 1e6, 'f', 1) + " M"
                : QByteArray();
        std::printf("%-12s %-9s %12.2f %4d %9.4f %12s%s\n", row.dieType.toUtf8().constData(),
                    row.counted, row.result.statistic, row.result.degreesOfFreedom,
                    row.result.pValue, rate.constData(), failed ? "  FAIL" : "");
    }
    std::printf("\n%s (fails below p = %g)\n", fair ? "All die types fair" : "NOT FAIR", FailBelow);
    return fair ? 0 : 1;
}
