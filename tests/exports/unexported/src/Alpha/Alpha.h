// Two interfaces of one package.
#pragma once
namespace Alpha {
int F();
}
namespace AlphaExtras {
int G();
}
