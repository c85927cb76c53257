/*
 * Works out the exact chances of dice totals, or of the location texts they look up, and measures
 * how far observed counts stray from them. chiSquareTest takes such a distribution, sums the
 * deviations and passes the sum to chiSquarePValue. That rests on regularizedUpperGamma, which
 * picks one of two expansions by the size of x.
 */
#include "ChiSquare.h"

#include <algorithm>
#include <cmath>

namespace {

// Bounds both loops; an expansion that has not settled by then returns what it has.
constexpr int MaxIterations = 1000;
constexpr double Epsilon = 1e-15;
// Keeps the continued fraction's denominators away from zero.
constexpr double Tiny = 1e-300;

// x^a e^-x / Gamma(a), the factor both expansions share, taken through logarithms so that large
// a and x do not overflow.
double gammaPrefactor(double a, double x)
{
    return std::exp(a * std::log(x) - x - std::lgamma(a));
}

// The lower function P(a, x) by its power series, which converges fast for x < a + 1.
double lowerBySeries(double a, double x)
{
    // For a = 1 the terms are 1, x/2, x^2/6 and so on, which the prefactor turns into 1 - e^-x.
    double denominator = a;
    double term = 1.0 / a;
    double sum = term;
    for (int n = 0; n < MaxIterations; ++n) {
        denominator += 1.0;
        term *= x / denominator;
        sum += term;
        if (std::abs(term) < std::abs(sum) * Epsilon)
            break;
    }
    return sum * gammaPrefactor(a, x);
}

// Q(a, x) by its continued fraction, evaluated with Lentz's method; fast for x >= a + 1.
double upperByContinuedFraction(double a, double x)
{
    double b = x + 1.0 - a;
    // Stands in for the infinite start value: an / c then all but vanishes and the first c is b.
    double c = 1.0 / Tiny;
    double d = 1.0 / b;
    double fraction = d;
    for (int i = 1; i <= MaxIterations; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::abs(d) < Tiny)
            d = Tiny;
        c = b + an / c;
        if (std::abs(c) < Tiny)
            c = Tiny;
        d = 1.0 / d;
        const double delta = d * c;
        fraction *= delta;
        if (std::abs(delta - 1.0) < Epsilon)
            break;
    }
    return fraction * gammaPrefactor(a, x);
}

} // namespace

Distribution sumDistribution(int dice, int sides)
{
    // chances[t] is the chance of total t; one die at a time is convolved in.
    QList<double> chances{1.0};
    for (int die = 0; die < dice; ++die) {
        // Another die raises the highest total by sides: for 2d6 the list grows from 1 to 7 to 13
        // entries, the last at index 12.
        QList<double> next(chances.size() + sides, 0.0);
        for (qsizetype total = 0; total < chances.size(); ++total) {
            for (int face = 1; face <= sides; ++face)
                next[total + face] += chances.at(total) / sides;
        }
        chances = std::move(next);
    }

    Distribution distribution;
    for (qsizetype total = 0; total < chances.size(); ++total) {
        // Drops totals that cannot occur, such as 0 and 1 with two dice; chiSquareTest takes its
        // degrees of freedom from the number of outcomes, so they would raise it.
        if (chances.at(total) > 0.0)
            distribution.append({QString::number(total), chances.at(total)});
    }
    return distribution;
}

Distribution locationDistribution(int dice, int sides, LocationTable table)
{
    Distribution distribution;
    for (const Outcome &total : sumDistribution(dice, sides)) {
        const QString text = LocationText(qint16(total.label.toInt()), table);
        // Merging keeps each label unique; one listed twice would have its observed count matched
        // twice in chiSquareTest.
        auto same = std::find_if(distribution.begin(), distribution.end(),
                                 [&text](const Outcome &outcome) { return outcome.label == text; });
        if (same == distribution.end())
            distribution.append({text, total.probability});
        else
            same->probability += total.probability;
    }
    return distribution;
}

ChiSquareResult chiSquareTest(const Distribution &expected, const QHash<QString, qint64> &observed)
{
    qint64 rolls = 0;
    for (qint64 count : observed)
        rolls += count;

    ChiSquareResult result;
    result.degreesOfFreedom = int(expected.size()) - 1;
    qint64 matched = 0;
    for (const Outcome &outcome : expected) {
        const qint64 count = observed.value(outcome.label, 0);
        matched += count;
        // In 3600 rolls of 2d6, total 7 has a mean of 600; a count of 630 adds 30 * 30 / 600 =
        // 1.5.
        const double mean = double(rolls) * outcome.probability;
        if (mean > 0.0)
            result.statistic += (double(count) - mean) * (double(count) - mean) / mean;
    }
    result.unexpected = rolls - matched;
    // With no rolls the statistic stays 0 and would otherwise read as a perfect fit.
    if (rolls == 0 || result.unexpected > 0)
        result.pValue = 0.0;
    else
        result.pValue = chiSquarePValue(result.statistic, result.degreesOfFreedom);
    return result;
}

double chiSquarePValue(double statistic, int degreesOfFreedom)
{
    // A single outcome leaves nothing free to vary.
    if (degreesOfFreedom <= 0)
        return statistic > 0.0 ? 0.0 : 1.0;
    // With 2 degrees of freedom and a statistic of 6 this is Q(1, 3) = e^-3, about 0.05.
    return regularizedUpperGamma(degreesOfFreedom / 2.0, statistic / 2.0);
}

double regularizedUpperGamma(double a, double x)
{
    if (x <= 0.0)
        return 1.0;
    if (x < a + 1.0)
        return 1.0 - lowerBySeries(a, x);
    return upperByContinuedFraction(a, x);
}

// 2d10 is modelled as one even range of 1 to 100, not as a sum of two dice. The fairness bench
// finds a row by its dieType text, so the spelling must match the die lists exactly.
const std::array<DieModel, 17> DieModels{{
        {"1d20", 1, 20, LocationTable::None},
        {"1d12", 1, 12, LocationTable::None},
        {"1d10", 1, 10, LocationTable::None},
        {"2d10", 1, 100, LocationTable::None},
        {"1d8", 1, 8, LocationTable::None},
        {"1d6", 1, 6, LocationTable::None},
        {"2d6", 2, 6, LocationTable::None},
        {"3d6", 3, 6, LocationTable::None},
        {"1d4", 1, 4, LocationTable::None},
        {"HitLoc. Ctr", 2, 6, LocationTable::HitLocCtr},
        {"HitLoc. Lt", 2, 6, LocationTable::HitLocLt},
        {"HitLoc. Rt", 2, 6, LocationTable::HitLocRt},
        {"Punch Ctr.", 1, 6, LocationTable::PunchCtr},
        {"Punch Lt", 1, 6, LocationTable::PunchLt},
        {"Punch Rt", 1, 6, LocationTable::PunchRt},
        {"Kick Ctr.", 1, 6, LocationTable::KickCtr},
        {"Critical", 2, 6, LocationTable::Critical},
}};
