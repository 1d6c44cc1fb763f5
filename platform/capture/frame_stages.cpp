/*
 * Keeps named picture steps in the order they were added and runs them in turn on one picture.
 */
#include "frame_stages.h"

void FrameStages::Add(std::string name, FrameStage stage, StageIdle idle)
{
    m_stages.push_back({std::move(name), std::move(stage), std::move(idle)});
}

size_t FrameStages::Working() const
{
    size_t n = 0;
    // Of three stages, one without an idle function, one idle and one not, n ends at 2.
    for (const Named& stage : m_stages)
        n += !stage.idle || !stage.idle();
    return n;
}

bool FrameStages::Run(const StagePicture& picture, const FrameFacts& facts) const
{
    // An empty function counts as a failure instead of throwing; an empty list succeeds.
    for (const Named& stage : m_stages)
        if (!stage.run || !stage.run(picture, facts))
            return false;
    return true;
}

std::vector<std::string> FrameStages::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_stages.size());
    for (const Named& stage : m_stages)
        names.push_back(stage.name);
    return names;
}

void FrameStages::Append(const FrameStages& more)
{
    m_stages.insert(m_stages.end(), more.m_stages.begin(), more.m_stages.end());
}
