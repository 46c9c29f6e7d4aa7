#pragma once
// The engine's seconds clock. Times are float seconds from the process start (a clock counted
// from boot would lose a race step's precision after a few days of uptime); callers take short
// differences of current and mark after an Update.

#include <cstdint>
#include <memory>

class CTiming {
public:
    CTiming() = default;
    virtual ~CTiming() = default;

    void  Start();   // reads the counter; mark = current = now
    void  Update();  // current = now
    void  Mark();    // mark = current: the last update, not a fresh reading
    float GetMark() const { return m_mark; }
    float GetCurrent() const { return m_current; }

    bool    m_hasCounter       = false;
    float   m_mark             = 0.0f;  // seconds
    float   m_current          = 0.0f;  // seconds
    double  m_secondsPerCount  = 0.0;
    int64_t m_startCount       = 0;
};

// Profiling tree kept for its shape; nothing records into it.
struct ProfileNode {
    explicit ProfileNode(const char* name, ProfileNode* parent = nullptr) : m_name(name), m_parent(parent) {}
    ~ProfileNode() = default;  // the child and sibling subtrees go with it
    ProfileNode(const ProfileNode&) = delete;
    ProfileNode& operator=(const ProfileNode&) = delete;

    void Reset();  // zeroes the counters of this node, its children and its siblings

    const char*  m_name;
    ProfileNode* m_parent;
    std::unique_ptr<ProfileNode> m_child;
    std::unique_ptr<ProfileNode> m_sibling;
    int32_t      m_calls   = 0;
    float        m_time    = 0.0f;
};

ProfileNode& ProfileRoot();  // "Root"
