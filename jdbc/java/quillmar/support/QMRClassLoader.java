// Class loader over a list of directories and archives that remembers every
// class it has found, so a name is resolved once per process.
package quillmar.support;

import java.net.URL;
import java.net.URLClassLoader;
import java.util.Hashtable;

public class QMRClassLoader extends URLClassLoader {
    private static Hashtable<String, Class<?>> classes = new Hashtable<String, Class<?>>();

    public QMRClassLoader(URL[] urls) {
        super(urls);
    }

    protected Class<?> findClass(String name) throws ClassNotFoundException {
        Class<?> c = classes.get(name);
        if (c != null) return c;
        c = super.findClass(name);
        if (c != null) classes.put(name, c);
        return c;
    }
}
