# Chain registry, module contract, teardown and construction. The engine
# tests drive the probe module library (modules/probe) and call internal steps.
algchain_test(registry_test SOURCES registry_test.cpp INTERNAL)
algchain_test(module_contract_test SOURCES module_contract_test.cpp LIBS algchain_probe INTERNAL)
algchain_test(teardown_test SOURCES teardown_test.cpp LIBS algchain_probe INTERNAL)
# Allocation failures of the library objects linked into this test.
algchain_test(construction_test SOURCES construction_test.cpp
  LIBS algchain_probe INTERNAL WRAP_ALLOC)
