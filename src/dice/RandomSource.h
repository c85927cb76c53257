#pragma once

/**
 * The one pseudo-random sequence of a copy. Every die drawn takes the next value; the sequence
 * is seeded once, at start-up, and never again.
 */
class RandomSource
{
public:
    virtual ~RandomSource() = default;

    // The next value r of the sequence, uniform with 0 <= r < 1 in single precision.
    [[nodiscard]] virtual float next() = 0;

    // Starts the sequence from the clock; called once, by the main window's load step.
    virtual void seedFromClock() = 0;
};
