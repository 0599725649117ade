// Hash tables for the installation's environments.  A scope keeps its
// interfaces in a list until a table package offers its tables here: the
// boot tables do so in their install step, so that the root's list becomes a
// table when boot mode ends and later scopes start with one.  The installation
// reaches the tables only through these procedures (the boot tables build on
// the installation, not the other way round).
#pragma once

#include "ZMInterfaces.h"

struct ZM_EnvironmentTables {
  // A table whose keys match by equal and hash.
  REF (*create)(ZM::Proc<BOOL(REF k1, REF k2)> equal, ZM::Proc<CARD(REF k)> hash);
  REF (*fetch)(REF table, REF key);  // NIL when absent
  void (*store)(REF table, REF key, REF value);
  // each(value, datum) for every entry, outside and inside the table's monitor.
  void (*values)(REF table, void (*each)(REF value, void *datum), void *datum);
  void (*unmonitoredValues)(REF table, void (*each)(REF value, void *datum), void *datum);
  // TRUE when the tables can be used now (the package's interface is bound).
  BOOL (*available)();
};

// The tables offered last are used from then on.
void ZM_OfferEnvironmentTables(const ZM_EnvironmentTables *tables);
