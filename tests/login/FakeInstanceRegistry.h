#pragma once

#include "app/login/LocalInstances.h"

// The registry's instance lists as a test sets them, in place of the system's for the life of the object.
class FakeInstanceRegistry : public InstanceRegistry
{
public:
    FakeInstanceRegistry(QStringList view64, QStringList view32)
        : m_view64(std::move(view64))
        , m_view32(std::move(view32))
    {
        LocalInstances::setRegistry(this);
    }
    ~FakeInstanceRegistry() override { LocalInstances::setRegistry(nullptr); }
    FakeInstanceRegistry(const FakeInstanceRegistry &) = delete;
    FakeInstanceRegistry &operator=(const FakeInstanceRegistry &) = delete;
    QStringList instanceNames(View view) const override { return view == View64 ? m_view64 : m_view32; }

private:
    QStringList m_view64;
    QStringList m_view32;
};
