/*
 * Steps a 64-bit linear congruential state and scrambles it into 32-bit outputs, which next()
 * turns into floats. Seeding runs from seedFromClock() through deriveSeed() and setSeed() to
 * seedStream(), which replaces both state and increment, so nothing of an earlier seed remains.
 */
#include "dice/Pcg32Random.h"

#include <chrono>
#include <random>
#include <unistd.h>

namespace {

// SplitMix64's finaliser: spreads every input bit over the whole output.
quint64 splitMix64(quint64 &x)
{
    x += 0x9e3779b97f4a7c15ULL;
    quint64 z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::optional<quint64> readDeviceEntropy()
{
    try {
        std::random_device device;
        return (quint64(device()) << 32) | device();
    } catch (...) {
        // No entropy source: the clock and the process id still seed the sequence.
        return std::nullopt;
    }
}

} // namespace

void Pcg32Random::step()
{
    m_state = m_state * 6364136223846793005ULL + m_increment;
}

quint32 Pcg32Random::nextUInt32()
{
    const quint64 old = m_state;
    step();
    const auto xorShifted = quint32(((old >> 18U) ^ old) >> 27U);
    const auto rotation = quint32(old >> 59U);
    // Rotates right. For a rotation of 0 the mask turns a left shift by 32, which is undefined,
    // into one by 0.
    return (xorShifted >> rotation) | (xorShifted << ((32U - rotation) & 31U));
}

float Pcg32Random::toUnitFloat(quint32 output)
{
    // The largest output gives 16777215 / 2^24, just under 1; unshifted, it would round up to 1 as
    // a float.
    return float(output >> 8) * 0x1.0p-24f;
}

float Pcg32Random::next()
{
    return toUnitFloat(nextUInt32());
}

void Pcg32Random::setSeed(quint64 seed)
{
    // The seed picks both the starting state and one of 2^63 streams.
    quint64 mix = seed;
    const quint64 initialState = splitMix64(mix);
    seedStream(initialState, splitMix64(mix));
}

void Pcg32Random::seedStream(quint64 initialState, quint64 stream)
{
    // The increment must be odd for the full period of 2^64; the shift drops the stream number's
    // top bit.
    m_increment = (stream << 1U) | 1U;
    m_state = 0;
    step();
    m_state += initialState;
    step();
}

quint64 Pcg32Random::deriveSeed(quint64 clockNanoseconds, quint64 processId,
                                std::optional<quint64> deviceEntropy)
{
    quint64 mix = clockNanoseconds;
    quint64 seed = splitMix64(mix);
    // splitMix64() has already advanced mix, so the process id is folded into a value that depends
    // on the clock.
    mix ^= processId * 0xd6e8feb86659fd93ULL;
    seed ^= splitMix64(mix);
    if (deviceEntropy) {
        mix ^= *deviceEntropy;
        seed ^= splitMix64(mix);
    }
    return seed;
}

void Pcg32Random::seedFromClock()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds =
            quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    setSeed(deriveSeed(nanoseconds, quint64(::getpid()), readDeviceEntropy()));
}
