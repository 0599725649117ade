// Functions of known names for the symbol-access tests (a shared object
// the tests load).

extern "C" {
// C linkage leaves these names unmangled, so a symbol lookup finds exactly the text written here.
// Function number N returns x * (N + 3) + N: Function07(2) is 2 * 10 + 7 = 27. At x = 0 each
// returns its own number, which tells a caller which function it reached; at x = -1 they all
// return -3 and cannot be told apart.
__attribute__((noinline)) int SymbolTestLibFunction00(int x) { return x * 3 + 0; }
__attribute__((noinline)) int SymbolTestLibFunction01(int x) { return x * 4 + 1; }
__attribute__((noinline)) int SymbolTestLibFunction02(int x) { return x * 5 + 2; }
__attribute__((noinline)) int SymbolTestLibFunction03(int x) { return x * 6 + 3; }
__attribute__((noinline)) int SymbolTestLibFunction04(int x) { return x * 7 + 4; }
__attribute__((noinline)) int SymbolTestLibFunction05(int x) { return x * 8 + 5; }
__attribute__((noinline)) int SymbolTestLibFunction06(int x) { return x * 9 + 6; }
__attribute__((noinline)) int SymbolTestLibFunction07(int x) { return x * 10 + 7; }
__attribute__((noinline)) int SymbolTestLibFunction08(int x) { return x * 11 + 8; }
__attribute__((noinline)) int SymbolTestLibFunction09(int x) { return x * 12 + 9; }
__attribute__((noinline)) int SymbolTestLibFunction10(int x) { return x * 13 + 10; }
__attribute__((noinline)) int SymbolTestLibFunction11(int x) { return x * 14 + 11; }
__attribute__((noinline)) int SymbolTestLibFunction12(int x) { return x * 15 + 12; }
__attribute__((noinline)) int SymbolTestLibFunction13(int x) { return x * 16 + 13; }
__attribute__((noinline)) int SymbolTestLibFunction14(int x) { return x * 17 + 14; }
__attribute__((noinline)) int SymbolTestLibFunction15(int x) { return x * 18 + 15; }
__attribute__((noinline)) int SymbolTestLibFunction16(int x) { return x * 19 + 16; }
__attribute__((noinline)) int SymbolTestLibFunction17(int x) { return x * 20 + 17; }
__attribute__((noinline)) int SymbolTestLibFunction18(int x) { return x * 21 + 18; }
__attribute__((noinline)) int SymbolTestLibFunction19(int x) { return x * 22 + 19; }
__attribute__((noinline)) int SymbolTestLibFunction20(int x) { return x * 23 + 20; }
__attribute__((noinline)) int SymbolTestLibFunction21(int x) { return x * 24 + 21; }
__attribute__((noinline)) int SymbolTestLibFunction22(int x) { return x * 25 + 22; }
// The largest factor of the family, so this one overflows int first: x must stay within about
// INT_MAX / 26, as signed overflow is undefined.
__attribute__((noinline)) int SymbolTestLibFunction23(int x) { return x * 26 + 23; }
}
namespace SymbolTestLib {
// These have C++ linkage, so their symbols carry the namespace and the parameter types
// (_ZN13SymbolTestLib7Scaled0Eli under the Itanium ABI). k widens to long before the
// multiplication: Scaled3(10, 2) is 23.
__attribute__((noinline)) long Scaled0(long x, int k) { return x * k + 0; }
__attribute__((noinline)) long Scaled1(long x, int k) { return x * k + 1; }
__attribute__((noinline)) long Scaled2(long x, int k) { return x * k + 2; }
__attribute__((noinline)) long Scaled3(long x, int k) { return x * k + 3; }
}  // namespace SymbolTestLib
