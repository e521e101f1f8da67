#pragma once

#include "core/network/NodeConfiguration.h"

#include <functional>

#include <QFuture>
#include <QString>

namespace halcyon {

// Answers a guest's WireGuard public key with its exit node, or fails with an error whose
// description the guest is shown. Called on the main thread; the future may finish later.
using NodeProvider = std::function<QFuture<NodeConfiguration>(const QString& guestPublicKey)>;

} // namespace halcyon
