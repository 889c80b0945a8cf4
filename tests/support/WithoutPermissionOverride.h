#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes the power to ignore file permissions away from this thread (and the threads it starts) while it lives,
// so that a read-only folder is read-only for a test run as root too.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        if (geteuid() != 0) {
            m_ok = true;
            return;
        }
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = { m_saved[0], m_saved[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_ok = syscall(SYS_capset, &m_header, reduced) == 0;
        m_dropped = m_ok;
    }
    ~WithoutPermissionOverride()
    {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
    bool m_ok = false;
    bool m_dropped = false;
};
