#pragma once

#include "dice/RandomSource.h"

#include <QtGlobal>

#include <optional>

/**
 * PCG32 (XSH-RR, 64-bit state, 32-bit output): small, fast, and well studied; it passes
 * TestU01's BigCrush and PractRand. Each draw is the top 24 bits of one output over 2^24, so
 * every value is exact in single precision and 1 is never reached.
 */
class Pcg32Random : public RandomSource
{
public:
    Pcg32Random() = default;
    explicit Pcg32Random(quint64 seed) { setSeed(seed); }

    [[nodiscard]] float next() override;
    void seedFromClock() override;

    [[nodiscard]] quint32 nextUInt32();
    void setSeed(quint64 seed);
    // The reference generator's own seeding, from a starting state and a stream number.
    void seedStream(quint64 initialState, quint64 stream);

    // The draw made from one raw generator output.
    [[nodiscard]] static float toUnitFloat(quint32 output);

    /**
     * Mixes the wall clock in nanoseconds, the process id and, where the system offers one, a
     * value from its entropy source into one seed, so that copies started in the same instant,
     * here or on another machine, never share a sequence.
     */
    [[nodiscard]] static quint64 deriveSeed(quint64 clockNanoseconds, quint64 processId,
                                            std::optional<quint64> deviceEntropy);

private:
    void step();

    quint64 m_state = 0;
    quint64 m_increment = 1;
};
