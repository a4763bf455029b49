#pragma once
// Several databases at once, one per bus being common: a frame goes to the first database, in the
// order they were added, that has a message for it. A later database's message that an earlier one
// hides (a frame with its identifier would go to the earlier one's message) gives a warning naming
// both files, when it is added; the later message stays in its database for anyone who asks it.
// Read-only once filled; the databases are shared, so the trace, the monitor and a plot can hold the
// same ones.

#include "SignalDatabase.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

class SignalDatabaseSet
{
public:
    void Add(std::shared_ptr<const SignalDatabase> database);

    const MessageDefinition* Find(const CanFrame& frame) const;
    std::span<const std::shared_ptr<const SignalDatabase>> Databases() const { return m_databases; }
    // Messages hidden by an earlier database's: "<file>:<line>: <warning>" of the later file.
    std::span<const std::string> Warnings() const { return m_warnings; }
    bool Empty() const { return m_databases.empty(); }

private:
    std::vector<std::shared_ptr<const SignalDatabase>> m_databases;
    std::vector<std::string> m_warnings;
};
