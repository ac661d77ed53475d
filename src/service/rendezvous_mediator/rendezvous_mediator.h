#pragma once

namespace service {

// The service keeps no rendezvous registration of its own; a changed
// rendezvous setup is only announced ("server restart").
void rendezvous_restart();

} // namespace service
