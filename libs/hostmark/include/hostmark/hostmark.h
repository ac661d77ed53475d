#pragma once

namespace hostmark {
} // namespace hostmark
