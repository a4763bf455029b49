#include "SignalDatabaseSet.h"

void SignalDatabaseSet::Add(std::shared_ptr<const SignalDatabase> database)
{
    if (!database)
        return;
    for (const MessageDefinition& message : database->Messages()) {
        if (!message.matched)
            continue;
        for (const auto& earlier : m_databases) {
            const MessageDefinition* winner = earlier->Find(message.id, message.extended);
            if (!winner)
                continue;
            m_warnings.push_back(database->FileName() + ":" + std::to_string(message.line) + ": message '" +
                                 message.name + "' is hidden by message '" + winner->name + "' of " +
                                 earlier->FileName() + ":" + std::to_string(winner->line) +
                                 ", loaded first: its frames go there");
            break;
        }
    }
    m_databases.push_back(std::move(database));
}

const MessageDefinition* SignalDatabaseSet::Find(const CanFrame& frame) const
{
    for (const auto& database : m_databases)
        if (const MessageDefinition* message = database->Find(frame))
            return message;
    return nullptr;
}
