// One interface.
#pragma once
namespace Beta {
int F();
}
