SELECT --*(Vendor(Microsoft),Product(ODBC), fn convert(x, SQL_INTEGER)--*) -- c?
/* ? */ FROM {oj a LEFT OUTER JOIN b ON a.x=b.x}