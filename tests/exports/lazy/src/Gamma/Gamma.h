// An interface of a package whose one module is a lazy program.
#pragma once
namespace Gamma {
int F();
}
