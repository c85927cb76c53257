#pragma once

// Not part of the program: the fairness test and bench measure the dice engine with it.

#include "dice/BTechTables.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>

// One outcome fair dice can give, by the label a count is kept under, with its exact chance.
struct Outcome
{
    QString label;
    double probability = 0.0;
};

// Every outcome with a chance above zero, each label once.
using Distribution = QList<Outcome>;

// Totals of fair dice of 1 to sides summed, lowest first, labelled by the total.
[[nodiscard]] Distribution sumDistribution(int dice, int sides);

// The same totals looked up in a location table; totals that give the same text are one outcome.
[[nodiscard]] Distribution locationDistribution(int dice, int sides, LocationTable table);

struct ChiSquareResult
{
    double statistic = 0.0;
    int degreesOfFreedom = 0;
    double pValue = 0.0;
    // Counted under a label fair dice never give.
    qint64 unexpected = 0;
};

/**
 * Pearson's chi-square of the observed counts, by label, against the expected distribution.
 * Any count under a label outside the distribution, or no count at all, gives a p-value of 0:
 * such a sample shows the dice are not the ones described.
 */
[[nodiscard]] ChiSquareResult chiSquareTest(const Distribution &expected,
                                            const QHash<QString, qint64> &observed);

// The chance of a chi-square at least this large from a sample that does follow the distribution.
[[nodiscard]] double chiSquarePValue(double statistic, int degreesOfFreedom);

// The regularised upper incomplete gamma function Q(a, x), for a > 0.
[[nodiscard]] double regularizedUpperGamma(double a, double x);

struct DieModel
{
    const char *dieType;
    int dice;
    int sides;
    LocationTable table;
};

// What each die type is meant to be, written down apart from the table the engine and the die
// lists read, in its column order, so that a slip in either shows as an unfair row.
extern const std::array<DieModel, 17> DieModels;
