#pragma once

#include "dice/RandomSource.h"

#include <QList>

// Plays back the draws a test gives it, then repeats the last one; counts draws and seedings.
class ScriptedRandom : public RandomSource
{
public:
    ScriptedRandom() = default;
    explicit ScriptedRandom(QList<float> values)
        : m_values(std::move(values))
    {
    }

    void setValues(QList<float> values);

    [[nodiscard]] float next() override;
    void seedFromClock() override { ++m_seedings; }

    [[nodiscard]] int draws() const { return m_draws; }
    [[nodiscard]] int seedings() const { return m_seedings; }

private:
    QList<float> m_values{0.0f};
    int m_draws = 0;
    int m_seedings = 0;
};
