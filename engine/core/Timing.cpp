/*
 * Converts platform counter readings to seconds and keeps a profiling tree. Start must run before
 * Update, because the scale is zero until then.
 */
#include "engine/core/Timing.h"

#include "platform/system/System.h"

namespace {

// The platform counter always exists; without one the clock would tick in milliseconds.
constexpr double kFallbackSecondsPerCount = 0.001;

}  // namespace

void CTiming::Start()
{
    int64_t frequency = sys::QueryFrequency();
    m_hasCounter = frequency > 0;
    m_secondsPerCount = m_hasCounter ? 1.0 / static_cast<double>(frequency) : kFallbackSecondsPerCount;
    m_startCount = sys::QueryCounter();
    // The product is formed in double and narrowed last; at 10,000,000 counts a second, 25,000,000
    // counts give 2.5.
    m_mark = m_current = static_cast<float>(static_cast<double>(m_startCount) * m_secondsPerCount);
}

void CTiming::Update()
{
    m_current = static_cast<float>(static_cast<double>(sys::QueryCounter()) * m_secondsPerCount);
}

void CTiming::Mark() { m_mark = m_current; }

void ProfileNode::Reset()
{
    m_calls = 0;
    m_time = 0.0f;
    // Recursing into both links reaches the whole tree from the root.
    if (m_child)
        m_child->Reset();
    if (m_sibling)
        m_sibling->Reset();
}

ProfileNode& ProfileRoot()
{
    static ProfileNode root("Root");
    return root;
}
