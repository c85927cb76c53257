/*
 * Hands out scripted values by a draw count clamped to the last index; an empty script yields 0.
 */
#include "support/ScriptedRandom.h"

void ScriptedRandom::setValues(QList<float> values)
{
    m_values = std::move(values);
    m_draws = 0;
}

float ScriptedRandom::next()
{
    if (m_values.isEmpty())
        m_values.append(0.0f);
    const qsizetype index = qMin<qsizetype>(m_draws, m_values.size() - 1);
    ++m_draws;
    return m_values.at(index);
}
