#pragma once

// Rewrites the service marker HKLM\Software\Quenmark\services "Palvoren" as the REG_DWORD
// "palvoren" when its data fits 4 bytes. An unopenable key is logged (10136010).
bool RepairServiceRegistryValue();
