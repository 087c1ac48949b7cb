// The floor a value read through the zelvar package is measured against:
// a pybind11 call of the same shape (an object indexed by a name) that
// returns a new str of the value's length and does nothing else.
#include <pybind11/pybind11.h>

#include <string_view>

namespace py = pybind11;

namespace {

// The value of the benchmark's Fast function (bench/udf_bench.c).
constexpr std::string_view kValue = "ORD-000000000042-abcdef";

struct Floor {};

}  // namespace

PYBIND11_MODULE(zelvar_bench_floor, module) {
  py::class_<Floor>(module, "Floor").def(py::init<>()).def("__getitem__", [](const Floor&, py::handle) {
    return py::str(kValue.data(), kValue.size());
  });
}
