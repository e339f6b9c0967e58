#include "config/agile/ConfigLoader.h"

namespace AgileNS {

// Serves when no configuration file can be found: it declares the keys of the core library
// with their defaults (the folders, left empty, become folders of their own beside the
// program); every other key stays undeclared, so its reader keeps its own default.
const char* BuiltInDefaultConfiguration() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<agile-config>
  <config-definitions>
    <value-specs>
      <value-spec dn_spec="AConfig.Meta.RevisionCount">
        <description>Revision of the main configuration file</description>
        <scope><global-scope/></scope>
        <value-type><int-type min_limit="0" max_limit="none"/></value-type>
        <default-value>0</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.EnableDeadlockDetection">
        <description>Report critical sections that wait longer than 15 seconds</description>
        <scope><local-scope/></scope>
        <value-type><bool-type/></value-type>
        <default-value>false</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.LoggingSeverityLevel.QZLogFile">
        <description>Severity threshold of the core log file</description>
        <scope><local-scope/></scope>
        <value-type><int-type min_limit="-2" max_limit="4"/></value-type>
        <default-value>2</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.LogfileDir">
        <description>Log folder; empty: a folder of its own beside the program</description>
        <scope><local-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value></default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.DatfileDir">
        <description>Data file folder; empty: a folder of its own beside the program</description>
        <scope><local-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value></default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.ConfigDir">
        <description>Configuration folder; empty: a folder of its own beside the program</description>
        <scope><local-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value></default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.Palv.ConfigDir">
        <description>Server configuration folder; empty: a folder of its own beside the program</description>
        <scope><local-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value></default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.AuditfileDir">
        <description>Audit file folder; empty: a folder of its own beside the program</description>
        <scope><local-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value></default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.Palv.Environment">
        <description>Name of the environment the programs run in; "SIM" selects the simulation services</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>LOCAL</default-value>
      </value-spec>
    </value-specs>
    <enum-specs/>
    <relationship-specs/>
  </config-definitions>
  <config-values>
  </config-values>
</agile-config>
)";
}

}  // namespace AgileNS
